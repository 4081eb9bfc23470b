# The multipart/form-data body of file uploads and the input streams that
# read it (head text, file, tail text) as one.
kelvora_component(tamrel_base_http_multipart
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/multipart_body.cc
    ${CMAKE_CURRENT_LIST_DIR}/multipart_data_stream.cc
    ${CMAKE_CURRENT_LIST_DIR}/multipart_file_stream.cc
    ${CMAKE_CURRENT_LIST_DIR}/multipart_input_stream.cc
    ${CMAKE_CURRENT_LIST_DIR}/multipart_stream.cc
  DEPS platform_base platform_base_files)

# The body is checked by Python's email parser, an independent reader.
kelvora_test(tamrel_base_http_multipart_unittests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/multipart_body_unittest.cc
    ${CMAKE_CURRENT_LIST_DIR}/multipart_input_stream_unittest.cc
  DEPS tamrel_base_http_multipart platform_base_json net_test_support kelvora_source_paths
  LABELS asan tsan)
if(TARGET tamrel_base_http_multipart_unittests)
  target_compile_definitions(tamrel_base_http_multipart_unittests PRIVATE
    KELVORA_MULTIPART_FORM_PARSER="tamrel_base/http/test/multipart_form_parser.py")
endif()
