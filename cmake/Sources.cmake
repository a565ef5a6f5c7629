# The source list of a component folder, shared by the main build and the fuzz build: every
# .cpp file directly in the folder except a program's main.cpp.
function(korvane_sources out root dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${root}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
