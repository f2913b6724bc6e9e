/*
 * Builds a one-day server certificate and its private key entirely in memory through OpenSSL. Each
 * OpenSSL result is checked in turn, and the first failure becomes an exception. The fields and
 * extensions go in first and the signature last, because it covers everything before it.
 */
#include "tls.h"

#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace murmo::standin {

namespace {

// A failed step named "X509_new" throws with the text "TLS identity: X509_new failed". OpenSSL's
// own error queue is not read.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TLS identity: ") + what + " failed");
}

// Issuer and subject are the same certificate in the context, as self-signing needs. X509_add_ext
// stores a copy, so the extension is freed here either way, before the check that may throw.
void add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "making an extension");
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    require(added, "adding an extension");
}

}  // namespace

TlsIdentity make_self_signed_identity() {
    TlsIdentity identity;
    identity.key.reset(EVP_EC_gen("P-256"));
    require(identity.key != nullptr, "generating the key");
    identity.certificate.reset(X509_new());
    X509* certificate = identity.certificate.get();
    require(certificate != nullptr, "X509_new");

    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    require(X509_set_version(certificate, 2) == 1, "setting the version");
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "drawing a serial number");
    serial[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    require(number != nullptr, "making the serial number");
    const bool serial_set = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    // Freed before the check, so a throw does not leak it.
    BN_free(number);
    require(serial_set, "setting the serial number");

    require(X509_gmtime_adj(X509_getm_notBefore(certificate), -60) != nullptr, "setting notBefore");
    require(X509_gmtime_adj(X509_getm_notAfter(certificate), 24L * 60 * 60) != nullptr, "setting notAfter");
    require(X509_set_pubkey(certificate, identity.key.get()) == 1, "setting the public key");

    X509_NAME* name = X509_get_subject_name(certificate);
    const auto add_name = [&](const char* field, const char* value) {
        require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value),
                                           -1, -1, 0) == 1,
                "naming the subject");
    };
    add_name("O", "MURMO stand-in");
    add_name("CN", "127.0.0.1");
    // The issuer is copied from the subject, so both names must already be added.
    require(X509_set_issuer_name(certificate, name) == 1, "setting the issuer");

    add_extension(certificate, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate, NID_ext_key_usage, "serverAuth");
    add_extension(certificate, NID_subject_alt_name, "IP:127.0.0.1");

    // X509_sign returns the signature's length, not 1, hence the comparison with 0.
    require(X509_sign(certificate, identity.key.get(), EVP_sha256()) > 0, "signing the certificate");
    return identity;
}

}  // namespace murmo::standin
