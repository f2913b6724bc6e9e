#include "backend/repositories.h"

namespace murmo::backend {

Json ClientEventsRepo::create_event(const Json& payload, const std::string& access_token) {
    return m_client->table_insert("client_events", payload, access_token, true);
}

Json SupportRepo::create_ticket(const Json& payload, const std::string& access_token) {
    return m_client->table_insert("support_tickets", payload, access_token, true);
}

} // namespace murmo::backend
