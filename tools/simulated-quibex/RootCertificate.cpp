/*
 * Loads or creates the simulated root CA with OpenSSL. loadOrCreate first tries the stored
 * certificate. Only when it is missing or does not parse does it generate an RSA key, build and
 * self-sign a certificate, and write both as PEM. Every OpenSSL object is owned by a unique_ptr
 * carrying its matching free function. Every checked call goes through require and fail, which
 * turn OpenSSL's error queue into a std::runtime_error.
 */
#include "RootCertificate.hpp"

#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <utility>

namespace quibex {

namespace {

// The free function is a template argument, so Owned<T, Free> is a unique_ptr with no deleter
// state to store.
template <class T, void (*Free)(T*)> struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
template <class T, void (*Free)(T*)> using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using KeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Certificate = Owned<X509, X509_free>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Number = Owned<BIGNUM, BN_free>;
using Bio = Owned<BIO, BIO_free_all>;

// Only the oldest queued error is reported, and the rest of the queue is cleared so a later
// failure does not show a stale reason. An empty queue leaves "unknown error".
[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "unknown error";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    ERR_clear_error();
    throw std::runtime_error(what + ": " + reason);
}

void require(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

Key generateKey() {
    // EVP_PKEY_keygen allocates the key into the raw pointer, which Key then owns.
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    require(context != nullptr, "Cannot create the key context");
    require(EVP_PKEY_keygen_init(context.get()) > 0, "Cannot start key generation");
    require(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) > 0, "Cannot set the key size");
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_keygen(context.get(), &key) > 0, "Cannot generate the key");
    return Key(key);
}

void addName(X509_NAME* name, const char* field, const char* value) {
    // A length of -1 reads value up to its NUL, loc -1 appends the entry, and set 0 starts a new
    // RDN.
    require(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
            "Cannot set the certificate's name");
}

void addExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    // Subject and issuer are both this certificate, so the "hash" and "keyid" extensions take its
    // own public key.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension != nullptr, "Cannot make a certificate extension");
    require(X509_add_ext(certificate, extension.get(), -1) == 1, "Cannot add a certificate extension");
}

Certificate makeCertificate(EVP_PKEY* key) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "Cannot create the certificate");
    require(X509_set_version(certificate.get(), 2) == 1, "Cannot set the certificate version"); // 2 means v3

    // A random positive serial number, as browsers expect of a CA that may be regenerated.
    Number serial(BN_new());
    // 63 random bits with no top-bit requirement give a non-negative value below 2^63.
    require(serial != nullptr && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
            "Cannot make a serial number");
    require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
            "Cannot set the serial number");

    // Starting a day in the past keeps the certificate valid for a peer whose clock runs up to a
    // day behind. 3650 days is about ten years.
    constexpr long day = 24L * 60 * 60;
    require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -day) != nullptr &&
                X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3650 * day) != nullptr,
            "Cannot set the validity");
    require(X509_set_pubkey(certificate.get(), key) == 1, "Cannot set the public key");

    X509_NAME* name = X509_get_subject_name(certificate.get());
    addName(name, "CN", "Quibex Root CA");
    addName(name, "O", "Quibex (simulated)");
    // Copying the subject into the issuer makes the certificate self-issued.
    require(X509_set_issuer_name(certificate.get(), name) == 1, "Cannot set the issuer");

    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    // "keyid:always" takes the subject key identifier added just before, so this order must stay.
    addExtension(certificate.get(), NID_authority_key_identifier, "keyid:always");

    // Signing comes last because the signature covers every field and extension set above.
    require(X509_sign(certificate.get(), key, EVP_sha256()) > 0, "Cannot sign the certificate");
    return certificate;
}

std::string drain(BIO* bio) {
    // BIO_ctrl_pending gives the bytes buffered in the memory BIO, and all of them are read in one
    // call.
    std::string text(BIO_ctrl_pending(bio), '\0');
    if (!text.empty()) {
        require(BIO_read(bio, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()),
                "Cannot read the PEM text");
    }
    return text;
}

std::string certificatePem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1,
            "Cannot write the certificate");
    return drain(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr &&
                PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "Cannot write the key");
    return drain(bio.get());
}

bool parsesAsCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Only the first PEM certificate in the text is parsed. The error queue is cleared afterwards
    // so a failed parse cannot become the reason of a later fail.
    Certificate certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return certificate != nullptr;
}

} // namespace

RootCertificate RootCertificate::loadOrCreate(const StateFolder& folder) {
    // On load only the certificate is read; the key file is not touched. A stored text that does
    // not parse is replaced by a new pair.
    if (auto stored = folder.read(certificateFile); stored && parsesAsCertificate(*stored)) {
        return RootCertificate{std::move(*stored), false};
    }
    const Key key = generateKey();
    const Certificate certificate = makeCertificate(key.get());
    // The key first: a certificate on disk without its key would be useless to a real proxy.
    folder.write(keyFile, keyPem(key.get()));
    std::string pem = certificatePem(certificate.get());
    // The certificate gets mode 0644 explicitly, while the key uses the folder's default write.
    folder.write(certificateFile, pem,
                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    return RootCertificate{std::move(pem), true};
}

} // namespace quibex
