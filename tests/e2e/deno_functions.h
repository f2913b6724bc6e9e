#pragma once

// The project's own transcription functions (backend/supabase/functions)
// behind the stand-in: when MURMO_TEST_FUNCTIONS is "deno", a test starts
// them with Deno (backend/local/serve.ts) on the test database
// (MURMO_TEST_DATABASE_URL, from backend/local/stack), with the stand-in's
// speech services as their provider and its JWT secret, and the stand-in
// passes every function call on to them, as the platform's gateway does.
// Auth and the REST inserts stay with the stand-in.

#include "support/standin.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef MURMO_BACKEND_DIR
#error "MURMO_BACKEND_DIR must name the backend folder"
#endif

namespace murmo::test {

class DenoFunctions {
public:
    static bool wanted() {
        const auto mode = platform::get_env("MURMO_TEST_FUNCTIONS");
        return mode && *mode == "deno";
    }

    // Starts the functions and points the stand-in at them. Throws
    // std::runtime_error when they do not come up within 60 s.
    explicit DenoFunctions(Standin& standin) : m_url(required("MURMO_TEST_DATABASE_URL")) {
        reset_database();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SUPABASE_DB_URL"), QString::fromStdString(m_url));
        env.insert(QStringLiteral("MURMO_PROVIDER_BASE_URL"), QString::fromStdString(standin.groq_base_url()));
        env.insert(QStringLiteral("MURMO_PROVIDER_API_KEY"), QString::fromLatin1(Standin::kGroqKey));
        env.insert(QStringLiteral("MURMO_JWT_SECRET"),
                   QString::fromStdString(standin.backend_keys().at("jwt_secret").get<std::string>()));
        env.insert(QStringLiteral("MURMO_MIN_VERSION_CACHE_SECONDS"), QStringLiteral("0"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->setStandardErrorFile(QProcess::nullDevice());
        m_process->start(QStringLiteral(MURMO_BACKEND_DIR "/local/deno"),
                         {QStringLiteral("run"), QStringLiteral("--allow-net"), QStringLiteral("--allow-env"),
                          QStringLiteral("--allow-read"), QStringLiteral("local/serve.ts")});
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (seen.find("MURMO_FUNCTIONS LISTENING ") == std::string::npos || seen.back() != '\n') {
            if (std::chrono::steady_clock::now() > deadline || m_process->state() == QProcess::NotRunning) {
                throw std::runtime_error("the functions did not start: " + seen);
            }
            m_process->waitForReadyRead(200);
            seen += m_process->readAllStandardOutput().toStdString();
        }
        const auto at = seen.find("MURMO_FUNCTIONS LISTENING ") + std::string("MURMO_FUNCTIONS LISTENING ").size();
        const std::string address = seen.substr(at, seen.find('\n', at) - at);
        standin.set_functions_upstream("http://" + address);
        std::fprintf(stderr, "functions: serving at http://%s\n", address.c_str());
    }

    ~DenoFunctions() {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(5000)) m_process->kill();
            m_process->waitForFinished(5000);
        }
    }

    DenoFunctions(const DenoFunctions&) = delete;
    DenoFunctions& operator=(const DenoFunctions&) = delete;

    // Runs SQL as the database's owner; the output of the last statement,
    // one row a line, unaligned.
    std::string sql(const std::string& statement) const {
        QProcess psql;
        psql.start(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                            QStringLiteral("-t"), QStringLiteral("-v"),
                                            QStringLiteral("ON_ERROR_STOP=1"), QString::fromStdString(m_url),
                                            QStringLiteral("-c"), QString::fromStdString(statement)});
        if (!psql.waitForFinished(30000) || psql.exitCode() != 0) {
            throw std::runtime_error("psql failed: " + psql.readAllStandardError().toStdString());
        }
        return psql.readAllStandardOutput().trimmed().toStdString();
    }

    // The rows of a table of ours, oldest first, as the stand-in lists its own.
    nlohmann::json rows(const std::string& table) const {
        return nlohmann::json::parse(
            sql("select coalesce(json_agg(t order by t.created_at), '[]') from public." + table + " t"));
    }

    void add_user(const std::string& id, const std::string& email) const {
        sql("insert into auth.users (id, email) values ('" + id + "', '" + email + "') on conflict do nothing");
    }

    void set_min_version(const std::string& version) const {
        sql("insert into public.client_min_version (platform, min_supported_version) values ('all', '" + version +
            "')");
    }

private:
    static std::string required(const char* name) {
        const auto value = platform::get_env(name);
        if (!value || value->empty()) throw std::runtime_error(std::string(name) + " is not set");
        return *value;
    }

    void reset_database() const {
        sql("truncate public.transcriptions, public.client_events, public.support_tickets, public.client_min_version;"
            " delete from auth.users");
    }

    std::string m_url;
    std::unique_ptr<QProcess> m_process;
};

} // namespace murmo::test
