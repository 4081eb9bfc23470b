// Certificates for TLS tests, made afresh with libcrypto in a folder the test
// owns: a trusted test CA with two server certificates it signed (one for
// 127.0.0.1 and localhost, one for another host), and a certificate for
// 127.0.0.1 signed by a CA nobody trusts.
#ifndef TESTING_NET_TEST_CERTIFICATES_H_
#define TESTING_NET_TEST_CERTIFICATES_H_

#include <string>

#include "platform/base/files/file_path.h"

namespace tamrel::test {

struct CertificateAndKey {
  std::string cert_file;
  std::string key_file;
};

struct TestCertificates {
  std::string ca_file;  // the CA to trust
  CertificateAndKey server;
  CertificateAndKey wrong_host;
  CertificateAndKey untrusted;
};

// False, with the failing step and libcrypto's errors in `error`.
bool MakeTestCertificates(const base::FilePath& folder, TestCertificates* certificates,
                          std::string* error);

}  // namespace tamrel::test

#endif  // TESTING_NET_TEST_CERTIFICATES_H_
