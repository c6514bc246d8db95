# Writes OUTPUT, a C++ source that defines tracker::server::handlers::openapi::
# kDescription as the bytes of INPUT in a raw string literal.
# Run as `cmake -DINPUT=... -DOUTPUT=... -P embed_text.cmake`.
file(READ ${INPUT} text)
string(FIND "${text}" ")openapi\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed_text: ${INPUT} holds the literal's closing mark")
endif()
file(WRITE ${OUTPUT}.new
     "#include <string_view>\n\n"
     "namespace tracker::server::handlers::openapi {\n"
     "extern const std::string_view kDescription;\n"
     "const std::string_view kDescription = R\"openapi(${text})openapi\";\n"
     "}  // namespace tracker::server::handlers::openapi\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
