-- Local storage: an encrypted database and an enciphered key-value store in
-- the writable data folder. Each run adds one record to both.
local storage = {}

local function CountRuns()
  local db = Host.SQLiteDatabase.Create("demo_runs.db")
  if not db:Open() then
    print("[Demo] database could not be opened")
    return nil
  end
  db:Execute("CREATE TABLE IF NOT EXISTS runs (id INTEGER PRIMARY KEY AUTOINCREMENT, note TEXT)")
  local insert = db:CreateCommand("INSERT INTO runs (note) VALUES (@note)")
  insert:BindTextParameter("@note", "run at frame " .. Host.Time.frameCount)
  insert:ExecuteNonQuery()
  local count = db:CreateCommand("SELECT COUNT(*) FROM runs"):ExecuteScalar()
  db:Close()
  return count
end

local function CountStoreRuns()
  local store = Host.EncryptedStringDict.Create("demo_store")
  local runs = tonumber(store:Get("runs")) or 0
  runs = runs + 1
  store:Set("runs", tostring(runs))
  return runs, store:Serialize()
end

function storage.Run()
  local runs = CountRuns()
  print("[Demo] database runs: " .. tostring(runs))
  local storeRuns, kept = CountStoreRuns()
  print("[Demo] store runs: " .. storeRuns .. (kept and " (saved)" or ""))
end

return storage
