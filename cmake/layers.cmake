# Layers look down only. Each folder below may include from the folders it names; tests, benchmarks
# and the programs may include anything. A file that reaches up fails the configure, naming itself.
# Also runs as a script on another tree: cmake -DlayersRoot=DIR -P cmake/layers.cmake
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.25)
endif()
if(NOT layersRoot)
    set(layersRoot ${CMAKE_SOURCE_DIR})
endif()
set(layer_core core)
set(layer_protocol core protocol)
set(layer_ui core protocol ui)
set(layer_api core protocol ui api)
set(layer_pkcs11 core protocol ui pkcs11)
set(layer_updater core protocol ui updater)
set(layer_lumtree11 core lumtree11)
set(layeredFolders core protocol ui api pkcs11 updater lumtree11)
# Upward includes that are still being moved down; this list only shrinks.
set(layerMovesPending
    core/pkcs11librarylogin.cpp:ui/msgboxlauncher.h
    core/pkcs11librarylogin.cpp:ui/pinformlauncher.h)

function(check_layer folder)
    set(allowed ${layer_${folder}})
    list(JOIN allowed ", " allowedText)
    file(GLOB_RECURSE sources RELATIVE ${layersRoot}
         ${layersRoot}/${folder}/*.h ${layersRoot}/${folder}/*.c ${layersRoot}/${folder}/*.cpp)
    foreach(file IN LISTS sources)
        file(STRINGS ${layersRoot}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        get_filename_component(fileDir ${file} DIRECTORY)
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
            # A name of the file's own folder ("ui_mainwindow.h", "../x.h") is taken from beside it.
            if(included MATCHES "^\\.\\.?/" OR EXISTS ${layersRoot}/${fileDir}/${included})
                get_filename_component(target ${layersRoot}/${fileDir}/${included} ABSOLUTE)
                file(RELATIVE_PATH included ${layersRoot} ${target})
            endif()
            string(REGEX MATCH "^[^/]+/" top "${included}")
            string(REGEX REPLACE "/$" "" top "${top}")
            if("${file}:${included}" IN_LIST layerMovesPending)
                continue()
            endif()
            if(top AND IS_DIRECTORY ${layersRoot}/${top} AND NOT top IN_LIST allowed)
                message(FATAL_ERROR "${file} includes \"${included}\" of ${top}/, above its layer "
                                    "(${folder}/ may include ${allowedText})")
            endif()
        endforeach()
    endforeach()
endfunction()

foreach(folder IN LISTS layeredFolders)
    check_layer(${folder})
endforeach()
