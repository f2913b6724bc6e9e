#include "backend/json_body.h"

#include "backend/supabase_client.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace murmo::backend {

JsonObjectWriter::JsonObjectWriter(std::size_t reserve_bytes) {
    m_text.reserve(reserve_bytes + 2);
    m_text.push_back('{');
}

void JsonObjectWriter::key(std::string_view name) {
    if (m_in_base64) throw std::logic_error("JsonObjectWriter: base64 member still open");
    if (!m_first) m_text.push_back(',');
    m_first = false;
    m_text += dump_json(Json(std::string(name)));
    m_text.push_back(':');
}

void JsonObjectWriter::member(std::string_view name, const Json& value) {
    key(name);
    m_text += dump_json(value);
}

void JsonObjectWriter::begin_base64_member(std::string_view name) {
    key(name);
    m_text.push_back('"');
    m_in_base64 = true;
}

void JsonObjectWriter::append_base64(std::string_view bytes) {
    // The encoder counts in int: very large data goes in pieces of a
    // multiple of three bytes.
    constexpr std::size_t kPiece = std::size_t{3} << 28;
    while (bytes.size() > kPiece) {
        append_base64(bytes.substr(0, kPiece));
        bytes.remove_prefix(kPiece);
    }
    if (bytes.empty()) return;
    const std::size_t start = m_text.size();
    // EVP_EncodeBlock writes a terminating NUL after the encoded text.
    m_text.resize(start + base64_length(bytes.size()) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(m_text.data() + start),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    m_text.resize(start + static_cast<std::size_t>(written));
}

void JsonObjectWriter::end_base64_member() {
    m_text.push_back('"');
    m_in_base64 = false;
}

std::string JsonObjectWriter::finish() {
    if (m_in_base64) end_base64_member();
    m_text.push_back('}');
    std::string text = std::move(m_text);
    m_text.clear();
    m_text.push_back('{');
    m_first = true;
    return text;
}

} // namespace murmo::backend
