// Picture layout and upload sizing of the game window: where the picture
// goes in the drawable for each view mode, how far a frame is reduced before
// upload when the renderer cannot hold it, the sharp scaler's prescale
// target, and the mapping of drawable points back into the view. Pure
// functions; HostWindow::present applies them every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_overlay.h"

namespace velantric {

enum class PresentViewMode {
  kNative,        // 240 x 160, the renderer's logical size letterboxes
  kExtended,      // any other fixed view: whole multiples of its aspect unit
  kResizeDriven,  // the picture fills the window at the view's aspect
};

// The picture rectangle in an output of out_w x out_h, centred (step 7 of
// presentation). An empty layout when nothing fits.
PresentationLayout compute_presentation_layout(PresentViewMode mode, int out_w, int out_h,
                                               int view_w, int view_h);

// In a portrait output, moves a picture that does not fill the height up to
// the top safe inset (extended and resize-driven views only).
void anchor_layout_top(PresentationLayout& layout, int out_w, int out_h, int top_inset);

struct UploadSize {
  int width = 0;
  int height = 0;
};

// Halves (at least 1) until the frame fits the renderer's limits; a limit of
// 0 is unknown and does not constrain.
UploadSize fit_upload_size(int width, int height, int max_width, int max_height);

// Nearest-neighbour reduction: upload pixel (j, i) takes frame pixel
// (j * width / up_w, i * height / up_h).
void downsample_nearest(const uint8_t* rgb, int width, int height, int up_w, int up_h,
                        std::vector<uint8_t>& out);

// The sharp scaler's integer prescale of a frame for a picture rectangle:
// m = min(picture height / frame height, picture width / frame width); a
// target only when m > 1.
bool sharp_target_size(int frame_w, int frame_h, const PresentationLayout& layout, int* target_w,
                       int* target_h);

// Maps a drawable point into view coordinates; true when it lies inside the
// view. Outputs are 0 (and the result false) without a picture or a view.
bool presentation_point_to_logical(const PresentationLayout& layout, int view_width,
                                   int view_height, float x, float y, float* out_x, float* out_y);

}  // namespace velantric
