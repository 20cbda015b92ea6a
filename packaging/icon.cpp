// The menu's icon from one of the show's own frames (a 320x200 PNG as retrace-record --frames
// writes it): the square at the middle of the 4:3 screen the frame is shown on, scaled.
//   icon FRAME.png OUT.png SIZE
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[3]) < 16) {
    std::fprintf(stderr, "usage: icon FRAME.png OUT.png SIZE (16 up)\n");
    return 2;
  }
  if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
  const double size = std::atoi(argv[3]);
  VipsImage* frame = vips_image_new_from_file(argv[1], nullptr);
  if (!frame) vips_error_exit(nullptr);
  if (frame->Xsize != 320 || frame->Ysize != 200) {
    std::fprintf(stderr, "icon: %s is %dx%d, not a 320x200 frame\n", argv[1], frame->Xsize, frame->Ysize);
    return 1;
  }
  // On a 4:3 screen the 200 rows are as tall as 240 columns are wide: the square is the
  // middle 240 columns, whole rows.
  VipsImage* square = nullptr;
  VipsImage* scaled = nullptr;
  if (vips_extract_area(frame, &square, 40, 0, 240, 200, nullptr) ||
      vips_resize(square, &scaled, size / 240, "vscale", size / 200, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) ||
      vips_pngsave(scaled, argv[2], "compression", 9, "strip", TRUE, nullptr))
    vips_error_exit(nullptr);
  g_object_unref(scaled);
  g_object_unref(square);
  g_object_unref(frame);
  vips_shutdown();
  return 0;
}
