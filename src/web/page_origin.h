// Which documents a web window trusts with its bindings: those below the
// address the program itself opened, to the first path segment (the web
// server's per-run secret). A page that navigated elsewhere, or a frame of
// another site inside ours, is no page of ours.
#pragma once

#include <string>
#include <string_view>

namespace mivra {

// "http://127.0.0.1:5/secret/results" gives "http://127.0.0.1:5/secret/";
// an address without such a segment gives its origin and "/"; one that is
// not http or https (a data: page of the tests) gives itself whole.
std::string TrustedRoot(std::string_view url);

// Whether `url` lies below `root` (or is it, for a root without a final
// slash). An empty root trusts nothing.
bool IsBelowRoot(std::string_view root, std::string_view url);

// Whether the document at `url` may call the bindings of a window whose
// trusted root is `root`: only the program's own pages (results, settings,
// about) directly below an http root, whatever their query or fragment; never
// a file of the history folder or anything else the server has, since the
// user, or whatever writes into the history folder, chooses those. For a
// root that is not http (a data: page of the tests) the document must be
// that address itself.
bool MayUseBindings(std::string_view root, std::string_view url);

}  // namespace mivra
