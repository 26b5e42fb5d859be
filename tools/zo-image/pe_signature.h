// The signatures a PE image carries: the certificate table that its
// security directory points at, and the signer of each PKCS#7 entry in it.
// The table is read, never written: signing and checking are left to the
// signer (signing.h).
#pragma once

#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <openssl/x509.h>

#include <stdint.h>
#include <string>
#include <vector>

struct Pe_signatures
{
  uint64_t table_offset = 0;  // file offset of the certificate table; 0: none
  uint32_t table_size = 0;
  // One line per PKCS#7 entry: its signer certificate's subject, in
  // OpenSSL's one-line form ("C = US, O = Example").
  std::vector<std::string> signers;

  bool is_signed() const { return table_size != 0; }
};

// What read_signatures reports for an entry of the table that runs past
// it or is shorter than its own header: at the entry.
extern char const cert_entry_damaged[];

// Reads the security directory of a PE32+ image and the entries of its
// certificate table into out. An error when the file is no PE32+ image, or
// the table or an entry lies outside the file or cannot be decoded.
[[nodiscard]] Parse_error read_signatures(Byte_view file, Pe_signatures &out);

// A certificate name in OpenSSL's one-line form ("C = US, O = Example").
std::string name_line(X509_NAME const *name);
