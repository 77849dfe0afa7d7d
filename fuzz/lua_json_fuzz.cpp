// Fuzzes the scripts' JSON module ("rapidjson") in a real interpreter: any
// text decodes to a value or to nil and a message; whatever decodes encodes
// (compact and pretty) and decodes again to an equal value, numbers to the
// same bits and kind, strings to the same bytes once invalid UTF-8 is
// replaced as encode replaces it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <lua.hpp>

#include "lua/bridge/lua_json.h"

namespace {

const char kCheck[] = R"lua(
local json = ...

-- Invalid UTF-8 bytes become U+FFFD one by one, as encode writes them.
local function sanitize(s)
  local out, i = {}, 1
  while i <= #s do
    local ok, bad = utf8.len(s, i)
    if ok then out[#out + 1] = s:sub(i) break end
    out[#out + 1] = s:sub(i, bad - 1)
    out[#out + 1] = "\u{FFFD}"
    i = bad + 1
  end
  return table.concat(out)
end

local function same(a, b)
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    return math.type(a) == math.type(b) and a == b and (a ~= 0 or 1 / a == 1 / b)
  elseif type(a) == "string" then
    return sanitize(a) == b
  elseif type(a) == "table" then
    if json.isarray(a) ~= json.isarray(b) or json.isobject(a) ~= json.isobject(b) then return false end
    -- Keys that differ only in invalid bytes become one key: which value it keeps is not compared.
    local merged = {}
    for k in pairs(a) do
      if type(k) == "string" and sanitize(k) ~= k then merged[sanitize(k)] = true end
    end
    local countA, countB = 0, 0
    for k, v in pairs(a) do
      countA = countA + 1
      local kb = type(k) == "string" and sanitize(k) or k
      if merged[kb] then
        if b[kb] == nil then return false end
      elseif not same(v, b[kb]) then
        return false
      end
    end
    for _ in pairs(b) do countB = countB + 1 end
    if next(merged) == nil then return countA == countB end
    return countB <= countA
  end
  return a == b
end

return function(text)
  local value, message = json.decode(text)
  if value == nil then
    assert(type(message) == "string", "a failed decode gives a message")
    return
  end
  local once = assert(json.encode(value))
  local back = json.decode(once)
  assert(back ~= nil, "encode wrote what decode refuses: " .. once)
  assert(same(value, back), "the round trip changed the value: " .. once)
  local pretty = assert(json.encode(value, {pretty = true}))
  assert(same(back, json.decode(pretty)), "the pretty form reads back differently")
  local sorted = assert(json.encode(back, {sort_keys = true}))
  assert(json.encode(json.decode(sorted), {sort_keys = true}) == sorted, "encode is not stable")
end
)lua";

lua_State* L = nullptr;
int checkRef = LUA_NOREF;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  L = luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "rapidjson", lua::OpenJsonModule, 0);
  if (luaL_loadbuffer(L, kCheck, sizeof kCheck - 1, "check") != LUA_OK) {
    std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
    std::abort();
  }
  lua_insert(L, -2);  // the chunk, then the module as its argument
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
  checkRef = luaL_ref(L, LUA_REGISTRYINDEX);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, checkRef);
  lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "fuzz_lua_json: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  lua_settop(L, 0);
  return 0;
}
