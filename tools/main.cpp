// Writes the default show into the directory named on the command line.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "composition.h"
#include "pictures.h"
#include "s3m_writer.h"
#include "tga_writer.h"

namespace {

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  // Written beside and renamed, so an interrupted build never leaves half a file.
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: showgen DIRECTORY\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    writeFile(dir / "happo.s3m", showgen::writeS3m(showgen::composeModule()));
    writeFile(dir / "fistass.tga", showgen::writeTga(showgen::titleCard()));
    writeFile(dir / "e.tga", showgen::writeTga(showgen::spiral()));
    writeFile(dir / "l\xc3\xb6yt\xc3\xb6.tga", showgen::writeTga(showgen::landscape()));
    writeFile(dir / "eludomi.tga", showgen::writeTga(showgen::closingCard()));
  } catch (const std::exception& e) {
    std::cerr << "showgen: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
