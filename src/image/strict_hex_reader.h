// The reader of an engineer's own Intel HEX file. The built-in images are read
// by the fixed-column reader (hex_reader.h), which checks little beyond the
// program-memory checksums; a file from outside is read strictly instead, so a
// cut-off, edited or foreign file is refused before any chip is touched.
#pragma once

#include <string>
#include <string_view>

#include "base/reference_image.h"

namespace tvn {

// Reads the text into image.buffEt (program memory, 0 .. 2*ProgWords-1) and
// image.configWrite (300000h .. 30000Dh); data for the ID words (200000h ..
// 200007h) is accepted and not kept. Every record is checked: the start code,
// pairs of hex digits, the byte count against the data, the checksum, the
// record type (00h data, 01h end, 02h/04h addresses, 03h/05h start addresses)
// and the length an address record must have. The end record is required and
// nothing but blank lines may follow it. Data at any other address refuses the
// file. False with a Russian reason in *error naming the line and, for data out
// of place, its address; the image may then hold part of the file.
bool ReadHexTextStrict(std::string_view text, ReferenceImage& image, std::string* error);

}  // namespace tvn
