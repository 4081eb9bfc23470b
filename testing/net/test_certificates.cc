/*
 * Builds a small certificate set with libcrypto: two self-signed CAs and three server
 * certificates. Each certificate gets a fresh P-256 key, is signed with SHA-256 and is written as
 * PEM files into the given folder. Issued holds one key and one certificate; Make fills them and
 * Write saves them. A certificate made with an issuer uses that issuer's certificate and key, so
 * the CAs must be made first and must outlive the servers they sign. MakeTestCertificates runs the
 * steps in order, stops at the first failure, and reports the failing step's name together with
 * any write error and the queued libcrypto errors.
 */
#include "testing/net/test_certificates.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace tamrel::test {
namespace {

// Made by libcrypto in the test's own process: the command line took eight
// program starts per folder, about a second of CPU per TLS test.
constexpr long kValiditySeconds = 2 * 24 * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// One X.509v3 extension, given as a NID and as the configuration text that X509V3_EXT_conf_nid
// parses.
struct Extension {
  int nid;
  const char* value;
};

// CA:TRUE and keyCertSign let these certificates sign others. The subject key identifier is what
// the servers' authority key identifier points at.
const std::vector<Extension> kCaExtensions = {
    {NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
};

std::vector<Extension> ServerExtensions(const char* alt_names) {
  return {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, alt_names},
      {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid:always"},
  };
}

// A P-256 key and a certificate for `common_name` with `extensions`, signed
// by `issuer` (self-signed when null), written as name.key and name.pem.
class Issued {
 public:
  bool Make(const std::string& common_name, int serial, const std::vector<Extension>& extensions,
            const Issued* issuer) {
    key_.reset(EVP_EC_gen("P-256"));
    cert_.reset(X509_new());
    if (!key_ || !cert_)
      return false;
    X509* cert = cert_.get();
    // With no issuer, the certificate is its own issuer and signs with its own key.
    X509* issuer_cert = issuer ? issuer->cert_.get() : cert;
    EVP_PKEY* signing_key = issuer ? issuer->key_.get() : key_.get();
    // Validity runs from now for kValiditySeconds. The subject is a single CN, and the issuer name
    // is copied from the issuer's subject.
    if (!X509_set_version(cert, X509_VERSION_3) ||
        !ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) ||
        !X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                    -1, -1, 0) ||
        !X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert)) ||
        !X509_set_pubkey(cert, key_.get())) {
      return false;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names the issuer and the subject so that "hash" and "keyid:always" can read
    // their keys. The public key therefore has to be set above, before the extensions are added.
    X509V3_set_ctx(&context, issuer_cert, cert, nullptr, nullptr, 0);
    for (const Extension& extension : extensions) {
      X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value);
      const bool added = made && X509_add_ext(cert, made, -1);
      // X509_add_ext stores its own copy, so the made extension is freed whether or not it was
      // added. A value that fails to parse gives null and fails Make.
      X509_EXTENSION_free(made);
      if (!added)
        return false;
    }
    // Signing comes last because the signature covers every field and extension set before it.
    return X509_sign(cert, signing_key, EVP_sha256()) > 0;
  }

  // False with the file named in `error` when it cannot be written.
  bool Write(const std::string& cert_file, const std::string& key_file,
             std::string* error) const {
    // Both files are opened before either one is written. On failure, error names cert_file if
    // that open failed, and key_file otherwise.
    std::unique_ptr<FILE, FileClose> cert_out(std::fopen(cert_file.c_str(), "w"));
    std::unique_ptr<FILE, FileClose> key_out(std::fopen(key_file.c_str(), "w"));
    if (!cert_out || !key_out) {
      *error = "cannot write " + (cert_out ? key_file : cert_file) + ": " + std::strerror(errno);
      return false;
    }
    // A failed PEM write returns false without setting error; its cause stays in libcrypto's error
    // queue for OpensslErrors.
    return PEM_write_X509(cert_out.get(), cert_.get()) &&
           PEM_write_PrivateKey(key_out.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                nullptr);
  }

 private:
  Key key_;
  Cert cert_;
};

// Drains libcrypto's error queue, oldest first, one line per code. Returns empty when nothing was
// queued.
std::string OpensslErrors() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof(line));
    text += line;
    text += '\n';
  }
  return text;
}

}  // namespace

bool MakeTestCertificates(const base::FilePath& folder, TestCertificates* certificates,
                          std::string* error) {
  auto path = [&](const std::string& name) { return folder.Append(name).value(); };
  std::string write_error;
  auto issue = [&](const std::string& name, const std::string& common_name, int serial,
                   const std::vector<Extension>& extensions, const Issued* issuer,
                   Issued* issued, CertificateAndKey* files) {
    // The file names are filled in before Make runs, so they are set even when the step fails.
    files->cert_file = path(name + ".pem");
    files->key_file = path(name + ".key");
    return issued->Make(common_name, serial, extensions, issuer) &&
           issued->Write(files->cert_file, files->key_file, &write_error);
  };
  // Clears errors queued earlier, so OpensslErrors reports only errors from this run.
  ERR_clear_error();
  Issued ca, rogue_ca, server, wrong_host, untrusted;
  // rogue_files is filled in but never handed out. Only ca_files' cert_file and the three server
  // pairs reach certificates.
  CertificateAndKey ca_files, rogue_files;
  const std::vector<Extension> local = ServerExtensions("IP:127.0.0.1,DNS:localhost");
  // In order, stopping at the first failure: later ones need the CAs.
  const char* failed = nullptr;
  // Once a step fails, failed keeps that step's name, and the make functions of later steps are
  // never called.
  auto step = [&](const char* name, auto&& make) {
    if (!failed && !make())
      failed = name;
  };
  step("test CA", [&] { return issue("ca", "Kelvora Test CA", 1, kCaExtensions, nullptr, &ca,
                                     &ca_files); });
  step("rogue CA", [&] {
    return issue("rogue_ca", "Untrusted Test CA", 1, kCaExtensions, nullptr, &rogue_ca,
                 &rogue_files);
  });
  step("server", [&] {
    return issue("127.0.0.1", "127.0.0.1", 2, local, &ca, &server, &certificates->server);
  });
  step("wrong host", [&] {
    return issue("elsewhere.invalid", "elsewhere.invalid", 3,
                 ServerExtensions("DNS:elsewhere.invalid,IP:192.0.2.1"), &ca, &wrong_host,
                 &certificates->wrong_host);
  });
  step("untrusted", [&] {
    // Uses the same names as server but is signed by rogue_ca, so only the trust check fails.
    return issue("untrusted", "untrusted", 4, local, &rogue_ca, &untrusted,
                 &certificates->untrusted);
  });
  if (failed) {
    *error = std::string("making the certificates failed at ") + failed + ": " + write_error +
             OpensslErrors();
    return false;
  }
  // Set only on success. The server pairs were already filled in as their steps ran.
  certificates->ca_file = ca_files.cert_file;
  return true;
}

}  // namespace tamrel::test
