# The files the page bundle is built from (web/CMakeLists.txt and
# cmake/build_page.cmake), relative to web/.
set(QUELMAR_PAGE_SOURCE_PATTERNS
  src/* public/* build/* scripts/*)
set(QUELMAR_PAGE_TOP_PATTERNS
  *.json *.ts *.js *.mjs *.cjs *.html)
