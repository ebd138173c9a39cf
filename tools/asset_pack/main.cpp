// Build-time tool: packs the front-end folder into the program's asset table.
//   asset_pack <front-end folder> <output folder> <table name>

#include <cstdio>

#include "asset_pack/pack.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <front-end folder> <output folder> <table name>\n", argv[0]);
    return 2;
  }
  auto pack = talvex::asset_pack::pack_folder(argv[1]);
  if (!pack) {
    std::fprintf(stderr, "asset_pack: %s\n", pack.error().c_str());
    return 1;
  }
  if (auto written = talvex::asset_pack::write_pack(*pack, argv[2], argv[3]); !written) {
    std::fprintf(stderr, "asset_pack: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
