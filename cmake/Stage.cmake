# The program folder laid out by `cmake --install` (scripts/stage installs
# into build/prog): executables and in-process libraries at the top, kvolink
# in DLLS/, the platform libraries in lib/, and the installation's folders.
foreach(folder Data Userdata UserLibs upload Log ReportTemplate ReportOutput menu DLLS)
  install(DIRECTORY DESTINATION ${folder})
endforeach()
if(EXISTS ${CMAKE_SOURCE_DIR}/data)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION .)
endif()
# The start menu's sample starts the editor on a project of the menu
# folder: the new-project template under a project's name.
if(EXISTS ${CMAKE_SOURCE_DIR}/data/newDoc.kvt)
  install(FILES ${CMAKE_SOURCE_DIR}/data/newDoc.kvt DESTINATION menu RENAME Eksempel.kvo)
endif()
