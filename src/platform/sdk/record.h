// What a stand-in SDK would have sent, written as lines to a file of the data
// folder (<data>/sdk/<name>.log) so a person can read it after a run.
// Thread: any; lines of one file never interleave. Callers never pass
// secrets (app keys, tokens): the file is meant to be read.
#pragma once

#include <string>

namespace sdk {

void Record(const std::string& sdkName, const std::string& line);
// The file a stand-in records into.
std::string RecordPath(const std::string& sdkName);

}  // namespace sdk
