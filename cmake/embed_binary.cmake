# Turns a binary file into a C++ source defining `extern const unsigned char SYMBOL[]`.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... [-DEXPECTED_SIZE=n] -P embed_binary.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "${INPUT} is missing: run scripts/install-deps")
endif()
file(SIZE "${INPUT}" size)
if(DEFINED EXPECTED_SIZE AND NOT size EQUAL EXPECTED_SIZE)
  message(FATAL_ERROR "${INPUT} has ${size} bytes, expected ${EXPECTED_SIZE}")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" body "${body}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "extern const unsigned char ${SYMBOL}[${size}] = {\n${body}\n};\n"
  "extern const std::size_t ${SYMBOL}_size = ${size};\n")
