// updater - brings an installed product up to its latest release.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Selvane::Test {

namespace {

// Makes a certificate authority and four server certificates with OpenSSL and writes them as PEM
// files into a temporary folder. The constructor first makes the authority, because the
// certificates signed by it take their issuer name and key identifier from it, then issues the
// others over one shared key. makeCert() fills in and signs one certificate, with addExtension()
// for its extensions. Failed OpenSSL calls become exceptions through check(), and the unique_ptr
// owners free what was made so far.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("TestCertificates: OpenSSL failed to ") + what);
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "generate a key");
  return key;
}

// value is in OpenSSL's configuration syntax. The context names both certificates because "hash"
// reads the subject's public key and "keyid" the issuer's key identifier, so both must be set
// before the call that needs them.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "build an extension");
  // X509_add_ext stores a copy, so ext is freed here whatever the result, before check() can
  // throw.
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "add an extension");
}

// Filled by position in the calls below, so the order of the fields matters. By default a
// certificate is valid from an hour ago to 30 days ahead.
struct CertSpec {
  std::string commonName;
  std::string subjectAltName;  // empty: none
  bool isCa = false;
  long notBeforeSeconds = -3600;  // relative to now
  long notAfterSeconds = 30L * 24 * 3600;
};

// Signed by issuerKey with issuerCert's name; self-signed when issuerCert is null.
Cert makeCert(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuerCert, EVP_PKEY* issuerKey, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "allocate a certificate");
  X509* x = cert.get();
  // The field counts from zero: 2 means X.509 version 3, which extensions need.
  check(X509_set_version(x, 2) == 1, "set the version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1, "set the serial");
  check(X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeSeconds) != nullptr, "set notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterSeconds) != nullptr, "set notAfter");
  check(X509_set_pubkey(x, subjectKey) == 1, "set the public key");
  // Points into the certificate, so the entries added below change it directly and name is not
  // freed.
  X509_NAME* name = X509_get_subject_name(x);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("updater tests"), -1, -1, 0) == 1,
        "set O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0) == 1,
        "set CN");
  // A self-signed certificate is its own issuer, so its subject must be complete before it is
  // copied as the issuer name.
  X509* issuer = issuerCert ? issuerCert : x;
  check(X509_set_issuer_name(x, X509_get_subject_name(issuer)) == 1, "set the issuer");
  if (spec.isCa) {
    addExtension(x, issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(x, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(x, issuer, NID_ext_key_usage, "serverAuth");
  }
  addExtension(x, issuer, NID_subject_key_identifier, "hash");
  // "always" makes this fail when the issuer has no subject key identifier; the authority got its
  // own from the line above.
  if (issuerCert) addExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
  if (!spec.subjectAltName.empty()) addExtension(x, issuer, NID_subject_alt_name, spec.subjectAltName);
  // Last, because the signature covers every field and extension set above. X509_sign returns the
  // signature's size, hence > 0.
  check(X509_sign(x, issuerKey, EVP_sha256()) > 0, "sign a certificate");
  return cert;
}

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void writeCert(const std::string& path, X509* cert) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  check(f != nullptr && PEM_write_X509(f.get(), cert) == 1, "write a certificate file");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  std::unique_ptr<std::FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
  // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
  check(f != nullptr && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write a key file");
}

}  // namespace

TestCertificates::TestCertificates() : dir_("updater-certs") {
  const long day = 24L * 3600;
  const std::string localNames = "DNS:localhost,IP:127.0.0.1";

  Key caKey = makeKey();
  // With no issuer certificate the authority signs itself with its own key. It is valid from
  // yesterday to a year ahead, which covers the default validity of the certificates below.
  Cert ca = makeCert({"updater test CA", "", true, -day, 365 * day}, caKey.get(), nullptr, caKey.get(), 1);
  caFile_ = dir_.file("ca.pem");
  writeCert(caFile_, ca.get());
  writeKey(dir_.file("ca.key"), caKey.get());

  Key leafKey = makeKey();
  const std::string keyFile = dir_.file("server.key");
  writeKey(keyFile, leafKey.get());

  // The serials differ because issuer and serial together identify a certificate. A self-signed
  // one is signed with leafKey, the key it carries; the others with the authority's.
  auto issue = [&](const std::string& base, const CertSpec& spec, bool selfSigned, long serial) {
    Cert cert = selfSigned ? makeCert(spec, leafKey.get(), nullptr, leafKey.get(), serial)
                           : makeCert(spec, leafKey.get(), ca.get(), caKey.get(), serial);
    Identity id{dir_.file(base + ".pem"), keyFile};
    writeCert(id.certFile, cert.get());
    return id;
  };
  server_ = issue("server", {"localhost", localNames}, false, 2);
  otherHost_ = issue("otherhost", {"wrong.host.test", "DNS:wrong.host.test"}, false, 3);
  // Valid from 30 days ago until yesterday, with the names of the good certificate, so that the
  // date alone is wrong.
  expired_ = issue("expired", {"localhost", localNames, false, -30 * day, -day}, false, 4);
  selfSigned_ = issue("selfsigned", {"localhost", localNames}, true, 5);
}

TestCertificates::~TestCertificates() = default;

}  // namespace Selvane::Test
