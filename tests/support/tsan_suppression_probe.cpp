// Proves the ThreadSanitizer suppressions still report a race in our own code
// when that code runs on one of cpp-httplib's worker threads: a handler reads a
// counter that this thread keeps writing without any synchronisation. Built and
// run only under ThreadSanitizer; the test passes when the race is reported.
#include <atomic>
#include <cstdio>
#include <thread>

#include <httplib.h>

namespace {
int unsynchronisedCounter = 0;  // the race is the point: never make this atomic
}

int main() {
  httplib::Server server;
  server.Get("/read", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::to_string(unsynchronisedCounter), "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 2;
  std::thread serving([&] { server.listen_after_bind(); });

  std::atomic<bool> answered{false};
  std::thread client([&] {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(5);
    http.set_read_timeout(5);
    for (int i = 0; i < 5; ++i) http.Get("/read");
    answered = true;
  });
  while (!answered) ++unsynchronisedCounter;

  client.join();
  server.stop();
  serving.join();
  std::printf("counter %d\n", unsynchronisedCounter);
  return 0;
}
