// retrace-make: a show's files from a person's own.
//   retrace-make picture IN OUT.tga [--fit letterbox|crop]   any picture, as the show reads pictures
//   retrace-make module IN OUT.s3m [--effects 1=K,...]   an S3M the show can play, from any module
//   retrace-make show DIR --module M --pictures A B C D [--effects ...] [--fit ...]   a whole show, checked
//   retrace-make page SHOW OUT [--page DIR]   a page that plays the show: OUT/ and OUT.html
// A bad input gives one line and status 2, and nothing is written; a show that is made but
// has problems gives status 1.
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/check/check.h"
#include "host/cli/command_line.h"
#include "host/files/input_file.h"
#include "host/files/output_file.h"
#include "app/make/make.h"
#include "app/make/page.h"
#include "host/run/run_show.h"

namespace {

namespace fs = std::filesystem;

// Opens, writes and commits one file. A failure at any of the three steps becomes a MakeError, so
// callers can undo their work in a catch and main can end with one line and status 2.
void Write(const fs::path& to, const std::vector<std::uint8_t>& bytes) {
  host::OutputFile file;
  if (std::string e = file.open(to); !e.empty()) throw make::MakeError(e);
  if (!file.write(bytes.data(), bytes.size())) throw make::MakeError(file.writeError());
  if (std::string e = file.commit(); !e.empty()) throw make::MakeError(e);
}

// OUT/ for a static host and OUT.html on its own, both new: everything read and made
// before anything is written, the folder written under another name and renamed whole.
int MakePageOf(const std::string& given, std::string out, std::string pageDir, bool strict) {
  // OUT may be given as the folder or as the single file: "site", "site/" and "site.html" all give
  // site, site.html and site.partial. The size tests keep a bare ".html" or "/" from being cut
  // down to nothing.
  if (out.size() > 5 && out.ends_with(".html")) out.resize(out.size() - 5);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The folder is made under a name of its own beside it, never one a person's file has.
  const fs::path folder = out, single = out + ".html", staged = out + ".partial";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as already there. A .partial
  // folder left by an interrupted run also stops this one until it is removed.
  for (const fs::path& p : {folder, single, staged})
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
      throw make::MakeError(p.string() + ": already there; not replaced (remove it, or name another OUT)");
  host::ShowSetup setup;
  setup.strict = strict;
  if (std::string e = host::ResolveShow(given, host::DefaultShowDir(), setup); !e.empty()) throw make::MakeError(e);
  // Problems are printed but do not stop the page from being made; they only turn the final status
  // into 1.
  const auto findings = host::CheckShow(setup, false);
  for (const host::Finding& f : findings)
    if (!f.info) std::fprintf(stderr, "retrace-make: %s\n", f.text.c_str());
  std::array<std::vector<std::uint8_t>, 5> show;
  // File 0 is the module and 1 to 4 are the pictures, each kind read under its own size limit. All
  // five are in memory before the first write.
  for (int n = 0; n < 5; ++n) {
    const fs::path file = host::ShowFile(setup, n);
    if (const auto problem = host::ReadInput(file, show[static_cast<std::size_t>(n)], SIZE_MAX, n == 0 ? host::kModuleInput : host::kPictureInput))
      throw make::MakeError(host::InputError(file, *problem));
  }
  // The last part of the default show's path is replaced by "web", which gives the folder beside
  // it.
  if (pageDir.empty()) pageDir = (host::DefaultShowDir().parent_path() / "web").string();
  const make::Page page = make::MakePage(pageDir, show);

  // From here on the disk changes. The staged folder is filled first, then OUT.html is written,
  // and the rename comes last, so OUT/ never appears half filled.
  try {
    // One call makes the staged folder, its "show" subfolder and any missing parents of OUT.
    fs::create_directories(staged / "show", ec);
    if (ec) throw make::MakeError(staged.string() + ": " + ec.message());
    // The names are taken as UTF-8, since the show has file names outside ASCII.
    for (const auto& [name, bytes] : page.files) Write(staged / fs::u8path(name), bytes);
    Write(single, std::vector<std::uint8_t>(page.html.begin(), page.html.end()));
    fs::rename(staged, folder, ec);
    if (ec) throw make::MakeError(folder.string() + ": " + ec.message());
  } catch (...) {
    // The staged folder goes, and OUT.html with it unless OUT/ is in place. Errors of the cleanup
    // land in `ec`, so the exception passed on is the one that stopped the work.
    fs::remove_all(staged, ec);
    if (!fs::exists(folder, ec)) fs::remove(single, ec);
    throw;
  }
  // Sizes are printed in whole KB, rounded down: 2047 bytes show as 1 KB.
  std::size_t bytes = 0;
  for (const auto& [name, b] : page.files) bytes += b.size();
  std::fprintf(stderr, "retrace-make: made the page: %s/ (%zu files, %zu KB; any static file server serves it) and %s (%zu KB; opens from a double click)\n",
               folder.c_str(), page.files.size(), bytes / 1024, single.c_str(), page.html.size() / 1024);
  return host::HasProblem(findings) ? host::cli::kStatusNotAsMeant : host::cli::kStatusDone;
}

}  // namespace

// Declares the four subcommands, then runs the one that was given. Every branch reports failure by
// throwing, and the two handlers at the end turn the exception into one line and a status.
int main(int argc, char** argv) {
  CLI::App app("Makes a show's files from a person's own: pictures from any picture file, a module the show can play\n"
               "from an S3M it cannot, or a whole show folder, checked.",
               "retrace-make");
  app.footer("Statuses: 0 made; 1 a module cut short, damaged or too large to convert (nothing written), or a show made with\n"
             "problems (said above); 2 a bad command line or input: nothing written.\n");
  // Exactly one subcommand is accepted, so once page, picture and module are ruled out below, what
  // remains must be show.
  app.require_subcommand(1);
  host::cli::CommandLine line("retrace-make", "picture|module|show|page ...", "make a show's files from your own");
  using host::cli::Offer;
  const Offer modules = host::cli::ShowOffer();
  // The subcommands share these variables, which works because only one of them is parsed in a
  // run. `dir` has two roles: the folder that show makes, and the existing show that page reads.
  std::string in, out, effects, dir, module, fit = "letterbox";
  std::vector<std::string> pictures;
  CLI::App* picture = app.add_subcommand(
      "picture", "a picture for a 4:3 screen in 256 colours, from any picture file: PNG, JPEG, WebP, HEIC, GIF, BMP, TIFF, TGA and\n"
                 "more; turned upright as its orientation tag says, its colours made sRGB through its profile, transparent parts\n"
                 "put on black");
  line.offer(picture->add_option("IN", in, "the picture")->required(), Offer::Files());
  line.offer(picture->add_option("OUT", out, "the picture to write (.tga)")->required(), Offer::Files({".tga"}));
  const char* fitHelp = "letterbox: the whole picture, black where its shape leaves room (the default); crop: the screen filled, "
                        "the picture's overflow cut off evenly at both sides";
  picture->add_option("--fit", fit, fitHelp)->check(CLI::IsMember({"letterbox", "crop"}));
  const char* madeOrNot = "Statuses: 0 made; 2 a bad command line or input: nothing written.\n";
  picture->footer(madeOrNot);
  CLI::App* mod = app.add_subcommand("module", "an S3M the show can play: from an S3M, its samples made 8-bit, mono and unsigned, "
                                               "every other byte as it was; from MOD, XM, IT or another format, converted");
  line.offer(mod->add_option("IN", in, "the module (S3M, MOD, XM, IT...)")->required(), modules);
  line.offer(mod->add_option("OUT", out, "the module to write (.s3m)")->required(), Offer::Files({".s3m"}));
  mod->footer("Statuses: 0 made; 1 a module cut short, damaged or too large to convert: nothing written; 2 a bad command line\n"
              "or input: nothing written.\n");
  mod->add_option("--effects", effects, "instruments to drive the effects, as EFFECT=INSTRUMENT pairs: 1 flashes, 3 inverts, "
                                        "4 rotates the colours, 7 and 10 cut in zooms (1=5,7=2 ...)");
  CLI::App* show = app.add_subcommand("show", "a whole show folder from a module and four pictures, checked");
  show->footer("Statuses: 0 made; 1 a show made with problems (said above), or its module cut short, damaged or too large to\n"
               "convert: nothing written; 2 a bad command line or input: nothing written.\n");
  line.offer(show->add_option("DIR", dir, "the folder to make (new or empty)")->required(), Offer::Folders());
  line.offer(show->add_option("--module", module, "the module (S3M, MOD, XM, IT...)")->required(), modules);
  // Exactly four, and their order matters: they become files 1 to 4 of the show, after the module.
  line.offer(show->add_option("--pictures", pictures, "the four pictures: title, spiral, landscape, closing (any picture file; one already in "
                                          "the show's layout is taken as it is)")->expected(4)->required(),
             Offer::Files());
  show->add_option("--fit", fit, "as for picture")->check(CLI::IsMember({"letterbox", "crop"}));
  show->add_option("--effects", effects, "as for module");
  CLI::App* page = app.add_subcommand("page", "a page that plays the show: OUT/, a folder for any static file server, and OUT.html, one file\n"
                                               "holding everything, which plays from a double click with no server and no network");
  std::string pageDir;
  page->footer("Statuses: 0 made; 1 made, with problems in the show (said above); 2 a bad command line or input: nothing written.\n");
  line.offer(page->add_option("SHOW", dir, "the show: a folder, or a module (with the pictures beside it, the default show's filling in)")->required(),
             host::cli::ShowOffer());
  line.offer(page->add_option("OUT", out, "the page to make: OUT/ and OUT.html, both new")->required(), Offer::Folders());
  line.offer(page->add_option("--page", pageDir, "the web build's page folder (the web preset makes it in build/web/; the default is the "
                                                 "one beside the default show: build/web/ in a build, share/retrace/web installed)"),
             Offer::Folders());
  bool strict = false;
  page->add_flag("--strict", strict, "the show's own rules to the letter, as --strict for show");
  show->add_flag("--strict", strict, "check by the show's own rules to the letter: only the player's own commands, and the end as the song passes order 14");
  if (auto status = line.parse(app, argc, argv)) return *status;
  // IsMember has already refused any other word, so whatever is not "crop" is "letterbox", which
  // is also the value when --fit is not given.
  const make::Fit shape = fit == "crop" ? make::Fit::Crop : make::Fit::Letterbox;
  try {
    if (page->parsed()) return MakePageOf(dir, out, pageDir, strict);
    std::vector<std::string> notes;
    // Prints the notes gathered so far and empties the list, so that repeated calls say each note
    // once.
    auto say = [&notes] {
      for (const std::string& n : notes) std::fprintf(stderr, "retrace-make: %s\n", n.c_str());
      notes.clear();
    };
    if (picture->parsed()) {
      std::vector<std::uint8_t> made = make::MakePicture(in, shape, &notes);
      // The name is checked before anything is written. An extension in either case, such as .TGA,
      // passes, and so does a name without one, which is used as it stands; "a.png" is refused.
      if (std::string e = make::OutputNameError(out, ".tga", "a TGA picture"); !e.empty()) throw make::MakeError(e);
      Write(out, made);
      // The notes are said only once the file is written; if Write throws, the error is the only
      // line.
      say();
      return host::cli::kStatusDone;
    }
    if (mod->parsed()) {
      // ParseEffects runs before MakeModule reads the file, so a malformed --effects is reported
      // first. With "1=5" instrument 5 moves to slot 1 and the old instrument 1 to slot 5, and the
      // notes follow; an empty text moves nothing.
      std::vector<std::uint8_t> made = make::MakeModule(in, make::ParseEffects(effects), &notes);
      if (std::string e = make::OutputNameError(out, ".s3m", "an S3M module"); !e.empty()) throw make::MakeError(e);
      Write(out, made);
      say();
      return host::cli::kStatusDone;
    }
    // Everything made before anything is written, so a bad input leaves nothing.
    std::vector<std::vector<std::uint8_t>> files;
    // The module must be pushed first and the pictures after it in the order given, because the
    // index in `files` later picks the name from kShowFileNames.
    files.push_back(make::MakeModule(module, make::ParseEffects(effects), &notes));
    say();
    for (const std::string& p : pictures) {
      std::error_code ec;
      // A .tga file of exactly the size of the show's layout is copied byte for byte, not
      // converted and quantised again. The extension is compared with its case, so .TGA goes
      // through MakePicture. For a missing file file_size gives its error value, which never
      // matches, and MakePicture reports the failure.
      if (fs::path(p).extension() == ".tga" && fs::file_size(p, ec) == 64'786) {
        std::vector<std::uint8_t> tga;
        if (const auto problem = host::ReadInput(p, tga, SIZE_MAX, host::kPictureInput))
          throw make::MakeError(host::InputError(p, *problem));
        files.push_back(std::move(tga));
      } else {
        files.push_back(make::MakePicture(p, shape, &notes));
        say();
      }
    }
    // A folder that does not exist yet is accepted, as is an empty one. This comes after all the
    // making, so a bad module or picture leaves no folder behind.
    std::error_code ec;
    if (fs::exists(dir, ec) && (!fs::is_directory(dir, ec) || !fs::is_empty(dir, ec)))
      throw make::MakeError(dir + ": not a new or empty folder");
    // False without an error means the folder was already there, which the cleanup below needs to
    // know. Only the last level is made: a missing parent is an error, unlike for a page.
    const bool made = fs::create_directory(dir, ec);
    if (ec) throw make::MakeError(dir + ": " + ec.message());
    try {
      for (int n = 0; n < 5; ++n) Write(fs::path(dir) / host::kShowFileNames[n], files[n]);
    } catch (...) {
      // The folder was empty before, so these five names can only be this run's files; removing
      // one not yet written does no harm. The folder itself goes only if this run made it.
      for (int n = 0; n < 5; ++n) fs::remove(fs::path(dir) / host::kShowFileNames[n], ec);
      if (made) fs::remove(dir, ec);
      throw;
    }
    // The check reads the show from the finished folder, which stays even when problems are found;
    // the status then tells.
    host::ShowSetup setup(dir);
    setup.strict = strict;
    const auto findings = host::CheckShow(setup);
    for (const host::Finding& f : findings)
      if (!f.info) std::fprintf(stderr, "retrace-make: %s\n", f.text.c_str());
    std::fprintf(stderr, "retrace-make: made the show in %s\n", dir.c_str());
    return host::HasProblem(findings) ? host::cli::kStatusNotAsMeant : host::cli::kStatusDone;
  } catch (const make::DamagedInput& e) {
    // As every program ends on a module it can neither play nor convert.
    std::fprintf(stderr, "retrace-make: %s: nothing converts it as it is; nothing written\n", e.what());
    // Nothing was written here, yet the status is the same 1 as for a show made with problems; the
    // printed line tells the two apart.
    return host::cli::kStatusNotAsMeant;
  } catch (const make::MakeError& e) {
    // Failed writes arrive here as well as bad inputs, since Write throws the same type.
    std::fprintf(stderr, "retrace-make: %s\n", e.what());
    return host::cli::kStatusUsage;
  }
}
