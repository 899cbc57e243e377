/*
 * Finds a media type in two independent ways. sniff_media_type compares leading bytes with known
 * signatures and returns the first match; media_type_for_path looks only at the name. Stylesheets
 * and scripts have no signature here, so a caller needs the second function for them.
 */
#include "src/window/media_type.h"

#include <array>
#include <cstdint>
#include <utility>

#include "lib/base/ascii.h"

namespace qorva::window {
namespace {

// An HTML tag signature matches when the tag is followed by a space or ">".
bool html_signature(std::string_view content) {
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' ||
                                content[i] == '\f' || content[i] == '\r')) {
    ++i;
  }
  std::string_view rest = content.substr(i);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : tags) {
    // The byte after the tag must exist and end it: `<p>` matches, `<pre>` does not, and content
    // that stops right after `<p` does not either. This also lets `<br>` pass over `<B` and match
    // `<BR`.
    if (ascii_istarts_with(rest, tag) && rest.size() > tag.size() &&
        (rest[tag.size()] == ' ' || rest[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

bool at(std::string_view content, std::size_t offset, std::string_view bytes) {
  // The size test comes first because substr throws when the offset lies beyond the end.
  return content.size() >= offset + bytes.size() && content.substr(offset, bytes.size()) == bytes;
}

}  // namespace

std::optional<std::string> sniff_media_type(std::string_view c) {
  using namespace std::string_view_literals;
  if (html_signature(c)) return "text/html";
  if (at(c, 0, "<?xml"sv)) return "text/xml";
  if (at(c, 0, "%PDF-"sv)) return "application/pdf";
  if (at(c, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (at(c, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(c, 0, "GIF87a"sv) || at(c, 0, "GIF89a"sv)) return "image/gif";
  // In a RIFF file bytes 4 to 7 hold a size, so the format name starts at 8. Other RIFF formats
  // match neither line.
  if (at(c, 0, "RIFF"sv) && at(c, 8, "WEBPVP"sv)) return "image/webp";
  if (at(c, 0, "RIFF"sv) && at(c, 8, "WAVE"sv)) return "audio/wav";
  if (at(c, 0, "BM"sv)) return "image/bmp";
  // The sv suffix keeps the zero bytes. As a plain C string this signature would end at once,
  // become empty and match any content.
  if (at(c, 0, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (at(c, 0, "OggS\x00"sv)) return "application/ogg";
  if (at(c, 0, "ID3"sv)) return "audio/mpeg";
  if (at(c, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  // The first four bytes of an MP4 file are the size of its first box, so the signature starts at
  // 4.
  if (at(c, 4, "ftyp"sv)) return "video/mp4";
  if (at(c, 0, "wOFF"sv)) return "font/woff";
  if (at(c, 0, "wOF2"sv)) return "font/woff2";
  if (at(c, 0, "OTTO"sv)) return "font/otf";
  if (at(c, 0, "\x00\x01\x00\x00"sv)) return "font/ttf";
  // Split in two because a hex escape takes every hex digit that follows: in one literal the `a`
  // of `asm` would join the zero.
  if (at(c, 0,
         "\x00"
         "asm"sv))
    return "application/wasm";
  if (at(c, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (at(c, 0, "PK\x03\x04"sv)) return "application/zip";
  return std::nullopt;
}

std::string media_type_for_path(std::string_view path) {
  // The array size must equal the number of rows. A larger one would add blank pairs, and a name
  // such as `file.` with its empty extension would then match one and get an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> table = {{
      {"css", "text/css"},          {"csv", "text/csv"},         {"gif", "image/gif"},
      {"htm", "text/html"},         {"html", "text/html"},       {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},       {"js", "text/javascript"},
      {"json", "application/json"}, {"map", "application/json"}, {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},        {"otf", "font/otf"},
      {"pdf", "application/pdf"},   {"png", "image/png"},        {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},       {"wasm", "application/wasm"},
      {"wav", "audio/wav"},         {"webm", "video/webm"},      {"webp", "image/webp"},
      {"woff", "font/woff"},        {"woff2", "font/woff2"},
  }};
  // Only the last path segment counts, so `v1.2/readme` has no extension. `js/app.min.JS` gives
  // `JS`, lowered to `js`, and so text/javascript.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext;
  for (char ch : name.substr(dot + 1)) ext.push_back(ascii_lower(ch));
  for (const auto& [e, type] : table) {
    if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace qorva::window
