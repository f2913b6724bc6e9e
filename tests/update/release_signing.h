#pragma once

// What a test needs to publish releases the self-update trusts: a
// throw-away Ed25519 key made in this process, and real Debian packages
// with a version of the test's choosing (dpkg-deb).

#include "support/test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace murmo::test {

struct SigningKey {
    std::string private_pem;  // PKCS#8, as the stand-in's "signed_with" takes it
    std::string public_raw;   // 32 bytes, as ReleaseSource::public_key takes it

    static SigningKey generate() {
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
            throw std::runtime_error("Ed25519 key generation failed");
        }
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(made, &EVP_PKEY_free);
        SigningKey out;
        out.public_raw.resize(32);
        std::size_t length = out.public_raw.size();
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.public_raw.data()), &length);
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* text = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &text);
        out.private_pem.assign(text, static_cast<std::size_t>(size));
        return out;
    }

    // The raw 64-byte signature of the bytes.
    std::string sign(const std::string& bytes) const {
        const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), &BIO_free);
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        if (!key || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return signature;
    }
};

// Rewrites the Version field of the package in `folder` (as `dpkg-deb -R`
// left it) and builds it into `out`.
inline void build_package_folder(const std::filesystem::path& folder, const std::string& version,
                                 const std::filesystem::path& out) {
    const auto control = folder / "DEBIAN" / "control";
    std::string text = read_file(control);
    const auto start = text.find("Version: ");
    if (start == std::string::npos) throw std::runtime_error("no Version field in " + control.string());
    const auto end = text.find('\n', start);
    text.replace(start, end - start, "Version: " + version);
    write_file(control, text);
    int status = 0;
    const std::string output = run_command("dpkg-deb --root-owner-group -Zgzip -z1 --build '" + folder.string() +
                                               "' '" + out.string() + "' 2>&1",
                                           &status);
    if (status != 0) throw std::runtime_error("dpkg-deb --build failed: " + output);
}

// A small real Debian package of "murmo" at `version` for amd64, in `work`,
// carrying `payload` bytes of data; its path.
inline std::filesystem::path make_package(const std::filesystem::path& work, const std::string& version,
                                          std::size_t payload = 4096) {
    const auto folder = work / ("package-" + version);
    write_file(folder / "DEBIAN" / "control",
               "Package: murmo\nVersion: 0\nArchitecture: amd64\nMaintainer: MURMO Tests <tests@example.test>\n"
               "Description: a package of the update tests\n");
    write_file(folder / "usr" / "share" / "murmo-test" / "payload", std::string(payload, 'p'));
    const auto out = work / ("murmo_" + version + "_amd64.deb");
    build_package_folder(folder, version, out);
    return out;
}

// The package at `package` again, its Version field set to `version`.
inline void repack_package(const std::filesystem::path& package, const std::string& version,
                           const std::filesystem::path& work, const std::filesystem::path& out) {
    const auto folder = work / "repacked";
    std::filesystem::remove_all(folder);
    int status = 0;
    const std::string output =
        run_command("dpkg-deb -R '" + package.string() + "' '" + folder.string() + "' 2>&1", &status);
    if (status != 0) throw std::runtime_error("dpkg-deb -R failed: " + output);
    build_package_folder(folder, version, out);
}

} // namespace murmo::test
