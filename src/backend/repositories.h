#pragma once

#include "backend/supabase_client.h"

#include <memory>
#include <string>

namespace murmo::backend {

// Inserts one telemetry row into "client_events" with the user's token and
// asks for it back. The payload goes out exactly as given; failures reach
// the caller unchanged.
class ClientEventsRepo {
public:
    explicit ClientEventsRepo(std::shared_ptr<SupabaseClient> client) : m_client(std::move(client)) {}
    Json create_event(const Json& payload, const std::string& access_token);

private:
    std::shared_ptr<SupabaseClient> m_client;
};

// Inserts one support ticket into "support_tickets", likewise.
class SupportRepo {
public:
    explicit SupportRepo(std::shared_ptr<SupabaseClient> client) : m_client(std::move(client)) {}
    Json create_ticket(const Json& payload, const std::string& access_token);

private:
    std::shared_ptr<SupabaseClient> m_client;
};

} // namespace murmo::backend
