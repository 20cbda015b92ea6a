#include "app/make/page.h"

#include <string_view>

#include "host/files/input_file.h"
#include "app/make/make.h"
#include "host/run/run_show.h"

namespace make {

namespace {

namespace fs = std::filesystem;

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = static_cast<std::uint32_t>(bytes[i]) << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A script's text inside a <script> element: nothing in it may close the element or open
// a comment there. Both only ever stand in strings, regular expressions or comments, where
// the escaped forms mean the same.
std::string Inline(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"</script", "<\\/script"}, {"<!--", "<\\!--"}}) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  }
  return text;
}

void Replace(std::string& html, std::string_view what, const std::string& with, const fs::path& index) {
  const std::size_t at = html.find(what);
  if (at == std::string::npos)
    throw MakeError(index.string() + ": not the page this retrace-make knows (no " + std::string(what) + "); build the page of this version");
  html.replace(at, what.size(), with);
}

}  // namespace

Page MakePage(const fs::path& pageDir, const std::array<std::vector<std::uint8_t>, 5>& show) {
  Page page;
  for (const char* name : kPageFiles) {
    std::vector<std::uint8_t> bytes;
    if (const auto problem = host::ReadInput(pageDir / name, bytes, SIZE_MAX, {std::uint64_t{64} << 20, "page file"}))
      throw MakeError(pageDir.string() + ": not the page's folder (" + host::InputError(pageDir / name, *problem) +
                      "); cmake --preset web && cmake --build --preset web builds it, or --page names it");
    page.files[name] = std::move(bytes);
  }
  for (int n = 0; n < 5; ++n) page.files[std::string("show/") + host::kShowFileNames[n]] = show[static_cast<std::size_t>(n)];

  // The single file: the style and scripts in place, and what the scripts would fetch (the
  // WebAssembly, the worklet, the scripts loaded later, the show) as base64 in
  // window.retraceEmbedded, which the page reads instead of its folder.
  std::string embedded = "window.retraceEmbedded = {";
  bool first = true;
  for (const auto& [name, bytes] : page.files) {
    if (name == "index.html" || name == "retrace.css" || name == "retrace.js" || name == "page.js") continue;
    embedded += (first ? "\n\"" : ",\n\"") + name + "\": \"" + Base64(bytes) + "\"";
    first = false;
  }
  embedded += "\n};";
  const fs::path index = pageDir / "index.html";
  std::string html = Text(page.files["index.html"]);
  Replace(html, "<link rel=\"stylesheet\" href=\"retrace.css\">", "<style>\n" + Text(page.files["retrace.css"]) + "</style>", index);
  Replace(html, "<script src=\"retrace.js\"></script>",
          "<script>\n" + embedded + "\n</script>\n<script>\n" + Inline(Text(page.files["retrace.js"])) + "\n</script>", index);
  Replace(html, "<script src=\"page.js\"></script>", "<script>\n" + Inline(Text(page.files["page.js"])) + "\n</script>", index);
  page.html = std::move(html);
  return page;
}

}  // namespace make
