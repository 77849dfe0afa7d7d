# Builds the demo's content (run with cmake -P): a signing key kept in the
# build tree (made once, never committed), the demo settings with its public
# half, the packaged content, and the delivery folder of the newer content
# version that the development server offers.
# Inputs: TOOL (tembra-content), SOURCE (the project), BINARY (the build tree).
set(key ${BINARY}/demo-signing.pem)
if(NOT EXISTS ${key})
  execute_process(COMMAND openssl genpkey -algorithm ED25519 -out ${key} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot make the demo signing key (openssl genpkey)")
  endif()
endif()
execute_process(COMMAND ${TOOL} --public-key ${key} OUTPUT_VARIABLE public RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the demo signing key")
endif()
file(READ ${SOURCE}/demo/settings.json settings)
string(REPLACE "\"signing_public_key\": \"\"" "\"signing_public_key\": \"${public}\"" settings "${settings}")
file(WRITE ${BINARY}/demo-settings.json "${settings}")

file(REMOVE_RECURSE ${BINARY}/demo-cdn ${BINARY}/demo-cdn-packaged ${BINARY}/demo-content-update)
foreach(step "content-build;demo-content;demo-cdn-packaged" "content-update;demo-content-update;demo-cdn")
  list(GET step 0 description)
  list(GET step 1 out)
  list(GET step 2 cdn)
  execute_process(COMMAND ${TOOL} --settings ${BINARY}/demo-settings.json --source ${SOURCE}/demo/content
                          --build ${SOURCE}/demo/${description}.json --out ${BINARY}/${out} --cdn ${BINARY}/${cdn}
                          --sign-key ${key}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot build the demo content (${description})")
  endif()
endforeach()
