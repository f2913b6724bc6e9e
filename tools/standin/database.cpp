/*
 * Turns SQLite's C calls into JSON results and exceptions. A query is prepared, has its parameters
 * bound, is stepped until done and is finalized before query() returns, so no statement outlives
 * the call and the destructor can close the handle. Transaction wraps the same connection with
 * BEGIN, COMMIT and ROLLBACK; since SQLite does not nest BEGIN, only one may be open on a Database
 * at a time.
 */
#include "database.h"

#include <sqlite3.h>

#include <memory>

namespace murmo::standin {

namespace {

struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

Database::Database(const std::string& path) {
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which has to be closed here because a throwing
        // constructor gets no destructor call. The message is copied first, as its text belongs to
        // that handle.
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("could not open " + path + ": " + message, rc);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

Database::~Database() { sqlite3_close(m_db); }

void Database::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw DatabaseError(message, rc);
    }
}

nlohmann::json Database::query(const std::string& sql, const std::vector<nlohmann::json>& params) {
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &raw, nullptr); rc != SQLITE_OK) {
        throw DatabaseError(sqlite3_errmsg(m_db), rc);
    }
    // Owns the statement from here on, so a throw from binding or stepping still finalizes it.
    const std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(raw);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& value = params[i];
        const int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        if (value.is_null()) {
            rc = sqlite3_bind_null(raw, index);
        } else if (value.is_boolean()) {
            rc = sqlite3_bind_int64(raw, index, value.get<bool>() ? 1 : 0);
        } else if (value.is_number_integer()) {
            // This test comes ahead of is_number(), which is also true for integers: 3 is bound as
            // an integer, 3.5 falls through to a double.
            rc = sqlite3_bind_int64(raw, index, value.get<std::int64_t>());
        } else if (value.is_number()) {
            rc = sqlite3_bind_double(raw, index, value.get<double>());
        } else {
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            // SQLITE_TRANSIENT makes SQLite copy the bytes; `text` is gone at the end of this
            // block, before the statement runs.
            rc = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errmsg(m_db), rc);
    }

    nlohmann::json rows = nlohmann::json::array();
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw DatabaseError(sqlite3_errmsg(m_db), sqlite3_extended_errcode(m_db));
        nlohmann::json row = nlohmann::json::object();
        for (int column = 0; column < sqlite3_column_count(raw); ++column) {
            const char* name = sqlite3_column_name(raw, column);
            switch (sqlite3_column_type(raw, column)) {
                case SQLITE_INTEGER:
                    row[name] = sqlite3_column_int64(raw, column);
                    break;
                case SQLITE_FLOAT:
                    row[name] = sqlite3_column_double(raw, column);
                    break;
                case SQLITE_NULL:
                    row[name] = nullptr;
                    break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
                    // The byte count keeps text with embedded NULs whole.
                    row[name] = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, column)));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

Transaction::~Transaction() {
    if (m_done) return;
    try {
        // Also runs after a failed COMMIT, as m_done is still false then. An exception must not
        // leave a destructor, hence the catch.
        m_db.exec("ROLLBACK");
    } catch (const DatabaseError&) {
        // Nothing left to undo.
    }
}

void Transaction::commit() {
    m_db.exec("COMMIT");
    m_done = true;
}

}  // namespace murmo::standin
