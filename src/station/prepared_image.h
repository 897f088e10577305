// Images loaded ahead of an update: the built-in image of a chip model loaded
// once before several programmers are updated in parallel (the load goes through
// a temporary file in the working directory, which parallel loads would share),
// and an engineer's own image file (Intel HEX or the encrypted container) given
// on the command line.
#pragma once

#include <optional>
#include <string>

#include "base/host.h"
#include "base/reference_image.h"

namespace tvn {

struct PreparedImage {
  std::string name;        // Label3 shows "Загружен Файл <name>"; the journal records it
  bool prog4520 = true;    // the chip model the image is for
  ImageBytes buffEt{};     // program memory as the reader left it, FFh elsewhere
  ConfigBytes configWrite{};  // masked for its chip model
  bool external = false;   // an engineer's file rather than a built-in image
};

// Which prepared image an update takes for each chip model; a null entry means
// the usual load of the built-in image.
struct UpdateImages {
  const PreparedImage* for2520 = nullptr;
  const PreparedImage* for252 = nullptr;
  const PreparedImage* For(bool prog4520) const { return prog4520 ? for2520 : for252; }
};

// "Tvn_2520_V23" / "Tvn_252_V22": the built-in image's name as the window shows it.
std::string BuiltinImageTitle(bool prog4520);

// Loads the built-in image of a chip model into *out. Must not run while another
// load runs in the same working directory. False, after a line or a box through
// host, when the image does not load.
bool PrepareBuiltinImage(bool prog4520, Host& host, PreparedImage* out);

// Reads an engineer's image file: Intel HEX text, or the encrypted container
// (decrypted with the program's key), through the same reader with the same
// mends and masks as the built-in images. The chip model comes from the
// configuration bits only one of the models has; when the bits do not tell, from
// "2520" or "252" in the file name. False with a Russian reason in *error for a
// file that cannot be read, is neither form, has no program data, or whose chip
// model cannot be told.
bool LoadExternalImage(const std::string& path, PreparedImage* out, std::string* error);

// The chip model a set of raw configuration bytes (as read, 00h where the file
// has none) belongs to: nullopt when the bits do not tell or contradict.
std::optional<bool> ConfigModelIs2520(const ConfigBytes& raw);

// Puts a prepared image into the session's reference image for the chip just
// detected (sets Label3). False, with a line in the log, when the image is for
// the other chip model.
struct Session;
bool ApplyPreparedImage(Session& s, const PreparedImage& image);

}  // namespace tvn
