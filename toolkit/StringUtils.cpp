/*
 * Stateless helpers that test a suffix, split text at delimiter characters, round, and take base-2
 * logarithms.
 */
#include "StringUtils.h"

#include <cmath>

bool endsWith(const std::string& text, const std::string& suffix)
{
    // Guards the unsigned subtraction below, which would wrap for a longer suffix.
    if (text.size() < suffix.size())
        return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void tokenize(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiters)
{
    // ",a,,b" split at "," starts at 1, then at 4, giving "a" and "b".
    std::string::size_type start = text.find_first_not_of(delimiters, 0);
    while (start != std::string::npos)
    {
        const std::string::size_type end = text.find_first_of(delimiters, start);
        if (end == std::string::npos)
        {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
}

double roundHalfUp(double x)
{
    return std::floor(x + 0.5);
}

double logBase2(double x)
{
    static const double ln2 = std::log(2.0);
    return std::log(x) / ln2;
}
