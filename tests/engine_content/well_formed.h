// Whether a text is well-formed XML to expat, the parser the engine itself reads parts with.
#pragma once

#include <expat.h>

#include <string>

namespace contenttest {

inline bool ParsesCleanly(const std::string& text) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace contenttest
