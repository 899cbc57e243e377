// Build-time generator: reads a settings source (JSON) and the default window icon (PNG) and
// writes the C++ definition of build_shell_settings() for one build of the shell.
//
//   qorva-settings-gen <settings.json> <project-dir> <out.cpp> [--base-dir <dir>]
//
// Icon paths are taken relative to the base directory (default: the settings file's own; the
// build passes the original source's when it hands over a checked copy), then to the project
// directory. Which fields exist, and which are refused, is checked when the build is configured
// (cmake/QorvaSettingsCheck.cmake); any problem found here is reported on stderr and fails the
// build.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "settings generator: " << message << "\n";
  std::exit(1);
}

// A C++ string literal holding `text` byte for byte.
std::string literal(const std::string& text) {
  std::string out = "std::string(\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out += "\", " + std::to_string(text.size()) + ")";
  return out;
}

const json& member(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) die(std::string("missing field `") + key + "`");
  return object.at(key);
}

std::string text(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_string()) die(std::string("field `") + key + "` must be a string");
  return value.get<std::string>();
}

bool flag(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_boolean()) die(std::string("field `") + key + "` must be a boolean");
  return value.get<bool>();
}

std::int64_t integer(const json& object, const char* key) {
  const json& value = member(object, key);
  if (!value.is_number_integer()) die(std::string("field `") + key + "` must be an integer");
  return value.get<std::int64_t>();
}

struct Icon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Icon decode_icon(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    die("cannot decode icon " + path.string() + ": " + message);
  }
  Icon icon;
  icon.width = gdk_pixbuf_get_width(pixbuf);
  icon.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) die("icon must be 8-bit RGB(A)");
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      icon.rgba.insert(icon.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
    }
  }
  g_object_unref(pixbuf);
  return icon;
}

fs::path resolve(const fs::path& settings_dir, const fs::path& project_dir, const std::string& rel) {
  fs::path first = settings_dir / rel;
  if (fs::exists(first)) return first;
  fs::path second = project_dir / rel;
  if (fs::exists(second)) return second;
  die("file not found: " + rel);
}

std::string strings(const json& array) {
  std::string out = "{";
  for (const json& item : array) {
    if (!item.is_string()) die("expected a list of strings");
    out += literal(item.get<std::string>()) + ", ";
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const bool base_given = argc == 6 && std::string(argv[4]) == "--base-dir";
  if (argc != 4 && !base_given) {
    die("usage: qorva-settings-gen <settings.json> <project-dir> <out.cpp> [--base-dir <dir>]");
  }
  const fs::path settings_path = argv[1];
  const fs::path project_dir = argv[2];
  std::ifstream in(settings_path, std::ios::binary);
  if (!in) die("cannot read " + settings_path.string());
  json source = json::parse(in, nullptr, false);
  if (source.is_discarded() || !source.is_object()) die(settings_path.string() + " is not a JSON object");

  const json& package = member(source, "package");
  const json& bundle = member(source, "bundle");
  const json& mac = member(bundle, "macOS");
  const json& dmg = member(mac, "dmg");
  const json& plugins = member(source, "plugins");
  if (!plugins.is_object()) die("field `plugins` must be an object");

  const fs::path settings_dir = base_given ? fs::path(argv[5]) : settings_path.parent_path();
  const json& build = member(source, "build");
  const std::string frontend_base =
      build.contains("frontendBase") ? text(build, "frontendBase") : std::string();
  const Icon icon = decode_icon(resolve(settings_dir, project_dir, text(bundle, "defaultWindowIcon")));

  std::ostringstream o;
  o << "// Generated from " << settings_path.filename().string() << " by qorva-settings-gen. Do not edit.\n"
    << "#include <cstdint>\n#include <string>\n\n#include \"src/settings/shell_settings.h\"\n"
    << "#include \"src/settings/access_policy.h\"\n#include \"src/settings/asset_table.h\"\n\n"
    << "namespace qorva::settings {\nnamespace {\n\n"
    << "constexpr std::uint8_t kIconRgba[" << icon.rgba.size() << "] = {";
  for (std::size_t i = 0; i < icon.rgba.size(); ++i) {
    if (i % 16 == 0) o << "\n   ";
    o << ' ' << static_cast<int>(icon.rgba[i]) << ',';
  }
  o << "\n};\n\n}  // namespace\n\n"
    << "Result<ShellSettings> build_shell_settings() {\n"
    << "  ShellSettings s;\n"
    << "  s.product_name = " << literal(text(source, "productName")) << ";\n"
    << "  s.version = " << literal(text(source, "version")) << ";\n"
    << "  {\n    auto parsed = semver::parse(s.version);\n"
    << "    if (!parsed) return fail(\"called `Result::unwrap()` on an `Err` value: \" + parsed.error().message);\n"
    << "    s.semantic_version = std::move(*parsed);\n  }\n"
    << "  s.identifier = " << literal(text(source, "identifier")) << ";\n"
    << "  s.package_name = " << literal(text(package, "name")) << ";\n"
    << "  s.description = " << literal(text(package, "description")) << ";\n"
    << "  s.authors = " << literal(text(package, "authors")) << ";\n"
    << "  s.host = " << literal(text(source, "host")) << ";\n"
    << "  s.default_launch_url = " << literal(text(source, "launchUrl")) << ";\n"
    << "  s.frontend_dist = " << literal(text(build, "frontendDist")) << ";\n"
    << "  s.frontend_base = " << literal(frontend_base) << ";\n";
  for (const auto& [name, value] : plugins.items()) {
    o << "  {\n    auto value = nlohmann::json::parse(" << literal(value.dump())
      << ", nullptr, false);\n"
      << "    if (value.is_discarded()) return fail(\"plugin settings of the build do not parse\");\n"
      << "    s.plugins.emplace(" << literal(name) << ", std::move(value));\n  }\n";
  }
  o << "  s.packaging.icons = " << strings(member(bundle, "icon")) << ";\n"
    << "  s.packaging.minimum_system_version = " << literal(text(mac, "minimumSystemVersion")) << ";\n"
    << "  s.packaging.dmg_window_width = " << integer(member(dmg, "windowSize"), "width") << ";\n"
    << "  s.packaging.dmg_window_height = " << integer(member(dmg, "windowSize"), "height") << ";\n"
    << "  s.packaging.dmg_app_position = {" << integer(member(dmg, "appPosition"), "x") << ", "
    << integer(member(dmg, "appPosition"), "y") << "};\n"
    << "  s.packaging.dmg_applications_link_position = {"
    << integer(member(dmg, "applicationFolderPosition"), "x") << ", "
    << integer(member(dmg, "applicationFolderPosition"), "y") << "};\n"
    << "  s.packaging.hardened_runtime = " << (flag(mac, "hardenedRuntime") ? "true" : "false")
    << ";\n"
    << "  s.packaging.entitlements = " << strings(member(mac, "entitlements")) << ";\n"
    << "  s.default_window_icon = {" << icon.width << ", " << icon.height << ", kIconRgba};\n"
    << "  auto policy = shipped_access_policy(s.host);\n"
    << "  if (!policy) {\n"
    << "    return fail(\"called `Result::unwrap()` on an `Err` value: \" + policy.error().message);\n"
    << "  }\n"
    << "  s.access_policy = std::move(*policy);\n"
    << "  s.assets = &embedded_assets();\n"
    << "  return s;\n}\n\n}  // namespace qorva::settings\n";

  const fs::path out_path = argv[3];
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << o.str();
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, out_path);
  return 0;
}
