// The web view's helper processes (web content, network) are children of
// this program. They end on their own once their web context is gone, but on
// a busy machine only after a while, still writing into the profile (the
// graphics shader cache, the page's storage) meanwhile.
#pragma once

namespace quelmo::gtk {

// Turns the main loop until every web content process of this program has
// ended.
void awaitWebProcesses();

}  // namespace quelmo::gtk
