#pragma once

// A throw-away TLS identity for the stand-in's HTTPS listener: a fresh EC
// P-256 key and a self-signed certificate for 127.0.0.1, made in memory at
// start. No client trusts it, which is the point: the application must refuse
// a server it cannot verify.

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace murmo::standin {

struct TlsIdentity {
    struct KeyFree {
        void operator()(EVP_PKEY* pointer) const { EVP_PKEY_free(pointer); }
    };
    struct CertificateFree {
        void operator()(X509* pointer) const { X509_free(pointer); }
    };
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertificateFree> certificate;
};

// Subject and issuer CN=127.0.0.1, subjectAltName IP:127.0.0.1, valid from a
// minute ago for a day. Throws std::runtime_error when OpenSSL fails.
TlsIdentity make_self_signed_identity();

}  // namespace murmo::standin
