// The transfer callbacks of an HTTP request as scripts set them
// (HttpRequestCtx.BeginCallback, ReadCallback, WriteCallback, FinishCallback)
// and the waited-for response (HttpRequestCtx:WaitResponse).
// Thread: every script function runs on the main thread. The network engine
// calls a request's callbacks on its own threads; for a script's callback
// those calls only queue what happened, and the gateway's step hands it to
// the script: at the start of every step, and before each HTTP response
// reaches its completion callback, so a transfer's begin and body callbacks
// always come before its FinishCallback and completion callback.
// A script's ReadCallback cannot be asked for blocks on the network thread:
// it is called on the main thread when the request is sent, until it returns
// nil, and the engine then reads those blocks (again from the first one on a
// retried transfer).
#pragma once

#include "netlib/http_ctx.h"

struct lua_State;

namespace transfer_lua {

// Adds the four callbacks and WaitResponse to Host.NetLib.HttpRequestCtx, and
// Host.NetLib.HttpAsyncResult.
void Bind(lua_State* L);

// Main thread, before the request is posted: asks a script's ReadCallback for
// the whole body. Throws (the request is then not sent) when the function
// fails or supplies more than a script body may hold.
void PrepareBody(NetLib::HttpRequestCtx& request);

// A response is released by whoever owns it: the gateway releases a delivered
// one after its callback, the script one it waited for. Releasing any other
// (delivered, stale) response from a script changes nothing.
void ReleaseResponse(NetLib::RemotingBack& response);

// Connects the hand-over to the gateway's step; once per process.
void InstallDelivery();

}  // namespace transfer_lua
