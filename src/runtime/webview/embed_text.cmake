# Writes a C++ source whose function returns the text of INPUT, so a script
# is kept as a file of its own and compiled in at build time.
file(READ ${INPUT} content)
string(FIND "${content}" ")talvex_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}
"// Generated from ${NAME}; edit that file instead.\n"
"#include <string_view>\n\n"
"namespace ${NAMESPACE} {\n\n"
"std::string_view ${FUNCTION}() {\n"
"  static constexpr std::string_view text = R\"talvex_embed(${content})talvex_embed\";\n"
"  return text;\n"
"}\n\n"
"}  // namespace ${NAMESPACE}\n")
