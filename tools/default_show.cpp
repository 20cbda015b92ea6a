/*
 * Renders the music and four pictures to bytes in memory, then puts them on disk one file at a
 * time.
 */
#include "default_show.h"

#include <fstream>
#include <stdexcept>

#include "composition.h"
#include "pictures.h"
#include "s3m_writer.h"
#include "tga_writer.h"

namespace showgen {

std::vector<ShowFile> defaultShow() {
  return {{"happo.s3m", writeS3m(composeModule())},
          {"fistass.tga", writeTga(titleCard())},
          {"e.tga", writeTga(spiral())},
          {"l\xc3\xb6yt\xc3\xb6.tga", writeTga(landscape())},
          {"eludomi.tga", writeTga(closingCard())}};
}

void writeShow(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const ShowFile& file : defaultShow()) {
    const std::filesystem::path path = dir / file.name;
    std::filesystem::path partial = path;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
      // A failed open or write surfaces here too; left to the destructor, a failed final flush
      // would go unnoticed.
      if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    // The block above has closed the stream, so the rename moves a finished file.
    std::filesystem::rename(partial, path);
  }
}

}  // namespace showgen
