# SPDX-License-Identifier: Apache-2.0
# The Debian package: cpack -G DEB in the build folder makes tolvan_<version>_<arch>.deb with
# the programs, their manual pages and the documentation; its dependencies are computed by
# dpkg-shlibdeps from what the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvan)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tolvan developers")
set(CPACK_PACKAGE_CONTACT "Tolvan developers <maintainers@tolvan.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "message display RT-Component on omniORB, with rtc-send, rtc-ctl and rtc-echo")
# Lines of at most 80 characters, as Debian's package checker asks.
set(CPACK_PACKAGE_DESCRIPTION
    "TolvanComp registers one RT-Component, Tolvan0, with a CORBA name server\n\
and writes every RTC::TimedString sample that arrives on its input port to\n\
standard error. rtc-send sends text to a port; rtc-ctl lists, inspects,\n\
connects and stops components; rtc-echo prints what an output port writes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS omniorb-nameserver)
set(CPACK_STRIP_FILES ON)
include(CPack)
