#include "app/web/page_host.h"

namespace web {

// The sound path gathers the card's sound into pushes of 1,024 frames, which cost the
// resampler less in the page.
PageOutlet::PageOutlet(Speaker& speaker, double rate, double gainDb)
    : pacer_(speaker, rate, {kLead, kPostEvery, 1024}, gainDb) {}

void PageOutlet::picture(const pc::Frame& f) {
  const ShownFrame& shown = pacer_.keep(calm_ ? calm_->shown(f) : f);
  if (made) made(shown);
  pacer_.post();
}

}  // namespace web
