// What scripts see of storage: encrypted databases, their commands and query
// results, the key-value store files and the ciphers and encodings.
// Commands and query results are pooled: scripts borrow them and give them
// back with Release(), as host code does.
// Members keep the form scripts know them by: calls stay calls (db:IsOpen()),
// fields and read-only values stay fields (q.Error, db.DatabasePath).
#include <optional>
#include <stdexcept>
#include <variant>

#include "lua/bridge/lua_bridge.h"
#include "storage/base32.h"
#include "storage/crypt.h"
#include "storage/encrypted_string_dict.h"
#include "storage/encryption_handler.h"
#include "storage/file_helper.h"
#include "storage/query_data.h"
#include "storage/simple_string_dict.h"
#include "storage/sqlite_command.h"
#include "storage/sqlite_database.h"
#include "storage/sqlite_parameter.h"

namespace lua {

// A column value: nil, an integer, a number, or a string (text and blobs).
template <>
struct LuaType<SQLiteHelper::SQLiteValue> {
  static void Push(lua_State* L, const SQLiteHelper::SQLiteValue& v) {
    std::visit(
        [L](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, std::monostate>) {
            lua_pushnil(L);
          } else {
            LuaType<X>::Push(L, x);
          }
        },
        v);
  }
  static SQLiteHelper::SQLiteValue Get(lua_State* L, int index) {
    switch (lua_type(L, index)) {
      case LUA_TNIL:
      case LUA_TNONE: return std::monostate{};
      case LUA_TNUMBER:
        if (lua_isinteger(L, index)) return static_cast<int64_t>(lua_tointeger(L, index));
        return static_cast<double>(lua_tonumber(L, index));
      default: return LuaType<std::string>::Get(L, index);
    }
  }
  static int Score(lua_State*, int) { return 1; }
};

}  // namespace lua

namespace {

using namespace SQLiteHelper;

// A command execution that fails raises the host's message followed by the
// result's name, "UNIQUE constraint failed: t.id (Constraint)", so that the
// script's error text alone is enough for SQLiteDatabase.HandleException.
std::string WithResultName(const SQLiteException& e) {
  std::string suffix = " (" + ResultName(e.Result) + ")";
  std::string message = e.what();
  bool named = message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0;
  return named ? message : message + suffix;
}

template <class Run>
auto RaisingResultNames(Run run) {
  try {
    return run();
  } catch (const SQLiteException& e) {
    throw std::runtime_error(WithResultName(e));
  }
}

// The result named at the end of an error message ("... (Busy)"), if any.
std::optional<Result> ResultNamedIn(std::string_view message) {
  if (message.empty() || message.back() != ')') return std::nullopt;
  size_t open = message.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view name = message.substr(open + 1, message.size() - open - 2);
  for (int32_t code = 0; code <= 101; ++code) {
    if (code == 29) code = 100;  // the primary codes, then Row and Done
    if (ResultName(static_cast<Result>(code)) == name) return static_cast<Result>(code);
  }
  return std::nullopt;
}

// Scripts hold an error as the text pcall gave them; text that names no result
// is "not an SQLite error" (class 3), as is any other value.
int32_t HandleScriptError(lua::StackValue e) {
  if (e.type() != LUA_TSTRING) return SQLiteDatabase::HandleException(nullptr);
  size_t length = 0;
  const char* text = lua_tolstring(e.L, e.index, &length);
  std::optional<Result> result = ResultNamedIn(std::string_view(text, length));
  if (!result) return SQLiteDatabase::HandleException(nullptr);
  SQLiteException error = SQLiteException::Create(*result, std::string(text, length));
  return SQLiteDatabase::HandleException(error);
}

// The typed parameters a script makes itself for SQLiteCommand:BindParameter,
// each taken from its type's pool as the command's own Bind* calls do.
template <class P, class V>
void BindValueParameter(lua_State* L, const char* path) {
  lua::Class<P>(L, path)
      .template Base<SQLiteParameter>()
      .Static("Create", [](std::string_view name, V value) { return P::Create(name, std::move(value)); })
      .Property("Value", &P::Value);
}

void BindParameterTypes(lua_State* L) {
  lua::Class<SQLiteNullParameter>(L, "SQLiteHelper.SQLiteNullParameter")
      .Base<SQLiteParameter>()
      .Static("Create", [](std::string_view name) { return SQLiteNullParameter::Create(name); });
  BindValueParameter<SQLiteInt32Parameter, int32_t>(L, "SQLiteHelper.SQLiteInt32Parameter");
  BindValueParameter<SQLiteInt64Parameter, int64_t>(L, "SQLiteHelper.SQLiteInt64Parameter");
  BindValueParameter<SQLiteRealParameter, double>(L, "SQLiteHelper.SQLiteRealParameter");
  BindValueParameter<SQLiteTextParameter, std::optional<std::string>>(L, "SQLiteHelper.SQLiteTextParameter");
  BindValueParameter<SQLiteBlobParameter, std::optional<std::vector<uint8_t>>>(L, "SQLiteHelper.SQLiteBlobParameter");
}

// Appends a parameter the script made; one that is pooled or already in a
// command's list is refused, since sharing it would join the two lists.
void BindScriptParameter(SQLiteCommand& command, SQLiteParameter& p) {
  if (command.InPool) throw lua::ArgError("SQLiteCommand:BindParameter: the command was already executed or released");
  if (p.InPool) throw lua::ArgError("SQLiteCommand:BindParameter: the parameter was released");
  if (p.Bound) throw lua::ArgError("SQLiteCommand:BindParameter: the parameter is already bound to a command");
  command.BindParameter(&p);
}

void BindResults(lua_State* L) {
  lua::Class<ColumnInfo>(L, "SQLiteHelper.ColumnInfo")
      .Constructor<std::string, std::string, bool>()
      .Property("Name", &ColumnInfo::Name)
      .Property("Type", &ColumnInfo::Type)
      .Property("PrimaryKey", &ColumnInfo::PrimaryKey);
  lua::Class<SQLiteParameter>(L, "SQLiteHelper.SQLiteParameter")
      .Property("Name", &SQLiteParameter::Name)
      .Property("Next", [](const SQLiteParameter& p) { return p.Next; })
      // A bound parameter goes back with its command; pooling it earlier would
      // leave it in the command's list while the pool hands it out again.
      .Method("Release", [](SQLiteParameter& p) {
        if (p.Bound) throw lua::ArgError("SQLiteParameter:Release: the parameter belongs to a command, which releases it");
        p.Release();
      });
  BindParameterTypes(L);
  lua::Class<QueryData>(L, "SQLiteHelper.QueryData")
      .Static("Create", &QueryData::Create)
      .Property("Error", &QueryData::Error)
      .Property("Rows", &QueryData::Rows)
      .Property("Names", &QueryData::Names)
      .Property("Data", &QueryData::Data)
      // Kept for scripts written before Rows was offered.
      .Property("RowCount", [](const QueryData& q) { return q.Names.empty() ? size_t{0} : q.Data.size() / q.Names.size(); })
      .Method("GetData", &QueryData::GetData)
      .Method("Release", &QueryData::Release);
}

void BindCommand(lua_State* L) {
  lua::Class<SQLiteCommand>(L, "SQLiteHelper.SQLiteCommand")
      .Property("CommandText", &SQLiteCommand::CommandText)
      .Method("BindNullParameter", &SQLiteCommand::BindNullParameter)
      .Method("BindInt32Parameter", &SQLiteCommand::BindInt32Parameter)
      .Method("BindInt64Parameter", &SQLiteCommand::BindInt64Parameter)
      .Method("BindTextParameter", &SQLiteCommand::BindTextParameter)
      .Method("BindRealParameter", &SQLiteCommand::BindRealParameter)
      .Method("BindBlobParameter", &SQLiteCommand::BindBlobParameter)
      .Method("BindParameter", &BindScriptParameter)
      .Method("ExecuteNonQuery", [](SQLiteCommand& c) { return RaisingResultNames([&] { return c.ExecuteNonQuery(); }); })
      .Method("ExecuteScalar", [](SQLiteCommand& c) { return RaisingResultNames([&] { return c.ExecuteScalar(); }); })
      .Method("ExecuteQuery", [](SQLiteCommand& c) { return RaisingResultNames([&] { return c.ExecuteQuery(); }); })
      .Method("Release", &SQLiteCommand::Release);
}

void BindDatabase(lua_State* L) {
  BindResults(L);
  BindCommand(L);
  lua::Class<SQLiteDatabase>(L, "SQLiteHelper.SQLiteDatabase")
      .Static("Create", &SQLiteDatabase::Create)
      .Static("HandleException", &HandleScriptError)
      .Property("DatabasePath", [](const SQLiteDatabase& db) { return db.DatabasePath; })
      .Property("fileSize", &SQLiteDatabase::fileSize)
      .Method("IsOpen", &SQLiteDatabase::IsOpen)
      .Method("Open", &SQLiteDatabase::Open)
      .Method("Close", &SQLiteDatabase::Close)
      .Method("Delete", &SQLiteDatabase::Delete)
      .Method("CreateCommand", &SQLiteDatabase::CreateCommand)
      .Method("Execute", &SQLiteDatabase::Execute)
      .Method("Query", &SQLiteDatabase::Query)
      .Method("QueueCommand", &SQLiteDatabase::QueueCommand)
      .Method("NeedTransaction", &SQLiteDatabase::NeedTransaction)
      .Method("Transaction", &SQLiteDatabase::Transaction)
      .Method("CreateTable", &SQLiteDatabase::CreateTable)
      .Method("SyncTable", &SQLiteDatabase::SyncTable);
}

template <class Dict>
void BindDict(lua_State* L, const char* name) {
  lua::Class<Dict>(L, name)
      .Static("Create", &Dict::Create)
      .Property("formatVersion", [](const Dict& d) { return d.formatVersion; })
      .Method("IsEmpty", &Dict::IsEmpty)
      .Method("Serialize", &Dict::Serialize)
      .Method("ToJson", &Dict::ToJson)
      .Method("FromJson", [](Dict& d, const std::string& json) { return d.FromJson(json); })
      .Method("HasKey", &Dict::HasKey)
      .Method("Get", &Dict::Get)
      .Method("Set", &Dict::Set)
      .Method("Remove", &Dict::Remove)
      .Method("Clear", &Dict::Clear)
      .Method("ReadException", &Dict::ReadException)
      .Method("ParseException", &Dict::ParseException);
}

void BindCiphers(lua_State* L) {
  lua::Class<Crypt>(L, "Crypt")
      // Bytes travel as Lua strings; the scrambled copy is returned.
      .Static("CryptBytes", [](std::string bytes) {
        Crypt::CryptBytes(bytes);
        return bytes;
      })
      .Static("CryptFile", &Crypt::CryptFile)
      .Static("IsEncrypted", [](const std::string& text) { return Crypt::IsEncrypted(std::string_view(text)); })
      .Static("IsJsonStart", &Crypt::IsJsonStart);
  lua::Class<EncryptionHandler>(L, "EncryptionHandler")
      .Static("Encrypt", &EncryptionHandler::Encrypt)
      .Static("Decrypt", &EncryptionHandler::Decrypt)
      .Static("SingleEncrypt", &EncryptionHandler::SingleEncrypt)
      .Static("SingleDecrypt", &EncryptionHandler::SingleDecrypt)
      .Static("GetMD5", &EncryptionHandler::GetMD5)
      .Static("GetHMAC_SHA256HEX", &EncryptionHandler::GetHMAC_SHA256HEX)
      .Static("GetHMAC_SHA256", &EncryptionHandler::GetHMAC_SHA256)
      .Static("GetHMAC_SHA1", &EncryptionHandler::GetHMAC_SHA1);
  lua::Class<Base32>(L, "Base32")
      .Static("Encode", [](int32_t value, std::optional<bool> padding) { return Base32::Encode(value, padding.value_or(false)); })
      .Static("Decode", [](const std::string& text) { return Base32::Decode(text); })
      .Static("ToBase32String", [](const std::vector<uint8_t>& in, std::optional<bool> pad) { return Base32Text::ToBase32String(in, pad.value_or(true)); })
      .Static("ToByteArray", &Base32Text::ToByteArray);
  lua::Class<FileHelper>(L, "FileHelper").Static("RemoveFile", &FileHelper::RemoveFile);
}

void BindStorage(lua_State* L) {
  BindDatabase(L);
  // A copy of the entries as a table: scripts change the store through Set and Remove.
  BindDict<SimpleStringDict>(L, "SimpleStringDict");
  lua::Class<SimpleStringDict>(L, "SimpleStringDict").Method("GetDataDict", [](SimpleStringDict& d) { return d.GetDataDict(); });
  BindDict<EncryptedStringDict>(L, "EncryptedStringDict");
  BindCiphers(L);
}

}  // namespace

void RegisterStorageLua() { lua::AddBindings(&BindStorage); }
