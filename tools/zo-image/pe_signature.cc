/*
 * Finds a PE image's certificate table through the optional header, walks its entries and names
 * the signer of each PKCS#7 one. Names are read out of the signatures without verifying them. On
 * an error, out keeps the table's place and the signers found before it.
 */
#include "pe_signature.h"

#include "boot_image/pe_headers.h"
#include "openssl_handles.h"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace {

enum : uint64_t {
  Directory_size = 8, Security_directory = 4,
  Cert_header_size = 8, Cert_length = 0, Cert_type = 6,
};
enum : uint16_t { Cert_pkcs_signed_data = 0x0002 };

// The certificate table's entries start on 8-byte boundaries.
constexpr uint64_t Cert_align = 8;

// The subject of the certificate that made the PKCS#7 signature in der;
// at is where der lies in the file.
Parse_error signer_of(Byte_view der, uint64_t at, std::string &subject)
{
  unsigned char const *p = der.data();
  // d2i_PKCS7 advances p past what it decoded; bytes left after the structure, such as padding,
  // are not looked at.
  std::unique_ptr<PKCS7, Pkcs7_free> const p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) {
    ERR_clear_error();
    return Parse_error{"an entry of the certificate table is no PKCS#7 signature", at};
  }
  // With no extra certificates given, only those inside the signature are searched. The stack is
  // ours but its certificates still belong to p7, hence sk_X509_free and not a deep free. Only the
  // first signer is named.
  STACK_OF(X509) *const certs = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (certs && sk_X509_num(certs) > 0) {
    subject = name_line(X509_get_subject_name(sk_X509_value(certs, 0)));
    sk_X509_free(certs);
    return {};
  }
  sk_X509_free(certs);
  ERR_clear_error();
  // The signer's certificate need not travel with the signature; its
  // issuer always does.
  STACK_OF(PKCS7_SIGNER_INFO) *const infos = PKCS7_get_signer_info(p7.get());
  // An empty stack yields null here, which the next test catches.
  PKCS7_SIGNER_INFO *const si = infos ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
  if (!si || !si->issuer_and_serial)
    return Parse_error{"a PKCS#7 signature of the certificate table has no signer", at};
  subject = "(certificate not included; issuer " + name_line(si->issuer_and_serial->issuer) + ")";
  return {};
}

} // namespace

std::string name_line(X509_NAME const *name)
{
  std::unique_ptr<BIO, Bio_free> const bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE) < 0)
    return "?";
  char *text = nullptr;
  // text points into the BIO's own buffer, so it is copied before the BIO is freed on return.
  long const n = BIO_get_mem_data(bio.get(), &text);
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

char const cert_entry_damaged[] = "certificate table entry damaged";

Parse_error read_signatures(Byte_view file, Pe_signatures &out)
{
  out = Pe_signatures{};
  Parsed<Pe::Headers> const headers = Pe::read_headers(file);
  if (!headers.ok())
    return headers.error();
  Pe::Headers const h = headers.value();
  uint64_t const opt = h.optional;
  uint16_t const opt_size = h.optional_size;
  uint32_t rva_count = 0;
  uint64_t const dir = Pe::Opt_directories + Security_directory * Directory_size;
  // The directory must be both counted and inside the optional header: index 4 needs a count of at
  // least 5, and without the size test bytes beyond the header could be taken for it.
  if (!file.le32(opt + Pe::Opt_rva_count).get(rva_count) || rva_count <= Security_directory
      || opt_size < dir + Directory_size) {
    return {};  // no security directory: unsigned
  }
  uint32_t offset = 0, size = 0;
  if (!file.le32(opt + dir).get(offset) || !file.le32(opt + dir + 4).get(size))
    return Parse_error{"optional header outside the file", opt + dir};
  if (size == 0)
    return {};
  // Unlike the other data directories, this one holds a file offset, not a virtual address, so it
  // is used unconverted.
  if (!file.contains(offset, size))
    return Parse_error{"certificate table outside the file", opt + dir};
  out.table_offset = offset;
  out.table_size = size;
  Byte_view const table = file.sub(offset, size);
  for (uint64_t at = 0; at < table.size();) {
    uint32_t length = 0;
    uint16_t type = 0;
    // An entry's length includes its 8-byte header. A smaller one would make the subtraction below
    // wrap, and a zero length would keep the loop in place.
    if (!table.le32(at + Cert_length).get(length) || !table.le16(at + Cert_type).get(type)
        || length < Cert_header_size
        || !table.contains(at, length))
      return Parse_error{cert_entry_damaged, offset + at};
    if (type != Cert_pkcs_signed_data) {
      out.signers.push_back("(certificate of type " + std::to_string(type) + ")");
    } else {
      std::string subject;
      uint64_t const der = at + Cert_header_size;
      if (Parse_error const e = signer_of(table.sub(der, length - Cert_header_size), offset + der,
                                          subject))
        return e;
      out.signers.push_back(subject);
    }
    // Rounds up to the next boundary, so a length of 1001 advances by 1008. If the last entry is
    // unpadded, this steps past the table's end, and the loop stops all the same.
    at += (uint64_t{length} + Cert_align - 1) & ~(Cert_align - 1);
  }
  return {};
}
