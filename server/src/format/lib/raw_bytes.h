// Little- and big-endian access through a plain pointer, for host code that
// builds, changes or checks images in buffers of its own (the tests, their
// fixtures, the tools, the host's stand-ins for devices). The loader's code
// reaches outside bytes only through Byte_view, Byte_span and the fields of
// fixed records (lib/bytes.h), which know their bounds.
#pragma once

#include "lib/bytes.h"

namespace Bytes {

using detail::le16;
using detail::le32;
using detail::le64;
using detail::be16;
using detail::be32;
using detail::be64;
using detail::put_le16;
using detail::put_le32;
using detail::put_le64;
using detail::put_be16;
using detail::put_be32;
using detail::put_be64;
using detail::le_width;
using detail::load_le;
using detail::load_be;
using detail::store_le;
using detail::store_be;

} // namespace Bytes
