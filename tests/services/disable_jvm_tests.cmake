# Included by CTest after test discovery in a sanitizer build: every test
# labelled jvm is listed but not run (see CMakeLists.txt).
get_property(tembra_all_tests DIRECTORY PROPERTY TESTS)
foreach(t IN LISTS tembra_all_tests)
  get_test_property(${t} LABELS tembra_labels)
  if("jvm" IN_LIST tembra_labels)
    set_tests_properties(${t} PROPERTIES DISABLED TRUE)
  endif()
endforeach()
