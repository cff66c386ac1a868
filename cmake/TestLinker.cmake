# Test and benchmark programs link with lld when it is there: the same objects and
# libraries, in a third of the time of the default linker. The programs that are
# shipped keep the default one.
include(CheckLinkerFlag)
if(NOT WIN32)
  check_linker_flag(CXX -fuse-ld=lld VELT_HAVE_LLD)
endif()
if(VELT_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
