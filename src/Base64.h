// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks), for the render stream to the page.
#pragma once

#include <string>

std::string base64Encode(const unsigned char* bytes, int length);
// Decodes up to the first "=" or the first character outside the alphabet and ignores the rest.
std::string base64Decode(const std::string& text);
bool isBase64(char c);
