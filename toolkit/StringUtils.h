// Small text and number helpers shared by the engine and the host.
#pragma once

#include <string>
#include <vector>

// Byte-for-byte suffix test; an empty suffix always matches.
bool endsWith(const std::string& text, const std::string& suffix);

// Appends every maximal run of text that holds none of the delimiter characters (a set, not a
// sequence). Empty pieces are dropped; pieces already in the vector are kept.
void tokenize(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiters);

// floor(x + 0.5): halves go towards positive infinity, -2.5 gives -2.
double roundHalfUp(double x);

double logBase2(double x);
