# The PipeWire tests build the params a node gives with the SPA headers' own builder.
target_include_directories(test_capture PRIVATE ${CAPTURE_HEADERS_INCLUDE_DIRS})
