#pragma once

// A thin wrapper over one SQLite database file: statements run with JSON
// values bound in order and give their rows back as JSON objects. Not
// thread-safe; the stand-in calls it with the state's mutex held.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace murmo::standin {

// A failed statement, with SQLite's extended result code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

class Database {
public:
    // Opens (creating) the file. Throws DatabaseError.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements without parameters.
    void exec(const std::string& sql);
    // Runs one statement. Strings bind as text, integers and booleans as
    // integers, other numbers as reals, null as NULL, arrays and objects as
    // their JSON text. Each result row is an object of column name to value.
    nlohmann::json query(const std::string& sql, const std::vector<nlohmann::json>& params = {});
    std::int64_t last_insert_rowid() const;

private:
    sqlite3* m_db = nullptr;
};

// Runs its statements as one transaction: rolled back unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db) : m_db(db) { m_db.exec("BEGIN"); }
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& m_db;
    bool m_done = false;
};

}  // namespace murmo::standin
