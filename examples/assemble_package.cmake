# Assembles the example app package: cmake -DSOURCE=DIR -DHLS_JS=DIR -DDESTINATION=DIR -P THIS
# SOURCE is the package's folder in the tree, HLS_JS the installed npm package hls.js. Without
# hls.js the package is still made, and its player page falls back to the browser's own HLS.
foreach(name SOURCE HLS_JS DESTINATION)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "assemble_package.cmake: ${name} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${DESTINATION})
file(COPY ${SOURCE}/ DESTINATION ${DESTINATION})
if(EXISTS ${HLS_JS}/dist/hls.min.js)
  file(COPY ${HLS_JS}/dist/hls.min.js DESTINATION ${DESTINATION}/player)
  file(COPY_FILE ${HLS_JS}/LICENSE ${DESTINATION}/player/hls.js.LICENSE)
else()
  message(WARNING "hls.js is not installed (run scripts/install-deps): the example app's player "
                  "page is made without it")
endif()
