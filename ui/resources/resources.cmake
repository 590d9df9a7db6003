# The resource bundle: theme icons and style sheets, the visible-signature images. The SVG drawings
# are sources; the PNG and ICO files are rendered from them at build time.
set(res ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set(gen ${CMAKE_CURRENT_BINARY_DIR}/resources)

add_executable(penvora_rasterize resources/rasterize.cpp)
target_link_libraries(penvora_rasterize PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(penvora_rasterize PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# penvora_render(<out> <alias> <svg> ico|<width> [<height>]): renders <svg> into <out> and names it
# <alias> inside the bundle.
function(penvora_render out alias svg)
    get_filename_component(dir ${out} DIRECTORY)
    if(ARGV3 STREQUAL "ico")
        set(args ico ${svg} ${out})
    else()
        set(args png ${svg} ${out} ${ARGV3} ${ARGV4})
    endif()
    add_custom_command(OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:penvora_rasterize> ${args}
        DEPENDS penvora_rasterize ${svg}
        VERBATIM)
    set_source_files_properties(${out} PROPERTIES GENERATED TRUE QT_RESOURCE_ALIAS ${alias})
endfunction()

set(theme_icons
    close maximize restore minimalize connection msgError msgSuccess btnDetails btnOk btnSign
    plus minus next previous shiftLeft shiftRight defaultPageSize fullPageSize widthPageSize
    msgDocUnknown dots cmbStore cmbCertificate cmbSelectItem cmbStop info reload
    scrollUp scrollDown scrollLeft scrollRight dropDown dropDownDisabled
    docTypeText docTypeForm docTypeImage docTypeContainer docTypeUnknown
    docTypeTextH docTypeFormH docTypeImageH docTypeContainerH docTypeUnknownH)

foreach(theme LightTheme DarkTheme)
    set(names ${theme_icons})
    set(logo_width 150)
    if(theme STREQUAL "DarkTheme")
        list(APPEND names scrollUpLighter scrollDownLighter)
        set(logo_width 151)
    endif()
    set(files)
    foreach(name IN LISTS names)
        set(file ${res}/Themes/${theme}/${name}.svg)
        set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
        list(APPEND files ${file})
    endforeach()
    penvora_render(${gen}/${theme}/PVIcon.png PVIcon ${res}/raster/${theme}/PVIcon.svg ${logo_width} 38)
    penvora_render(${gen}/${theme}/ico.ico ico ${res}/raster/ico.svg ico)
    penvora_render(${gen}/${theme}/nextBig.png nextBig ${res}/raster/nextBig.svg 150 150)
    penvora_render(${gen}/${theme}/previousBig.png previousBig ${res}/raster/previousBig.svg 150 150)
    list(APPEND files ${gen}/${theme}/PVIcon.png ${gen}/${theme}/ico.ico
        ${gen}/${theme}/nextBig.png ${gen}/${theme}/previousBig.png)
    qt_add_resources(Penvora penvora_${theme} PREFIX /Themes/${theme} FILES ${files})
endforeach()

set(sheets)
foreach(sheet LightThemeStyle LightThemeButtons DarkThemeStyle DarkThemeButtons)
    set(file ${res}/Themes/${sheet}.qss)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${sheet})
    list(APPEND sheets ${file})
endforeach()
qt_add_resources(Penvora penvora_themesheets PREFIX /Themes FILES ${sheets})

set(signature_images area areared move resize-topleft resize-topright resize-bottomleft
    resize-bottomright remove approve approveDisabled next nextDisabled eye eyeDisabled
    removeDisabled transparent)
set(signature_files)
foreach(name IN LISTS signature_images)
    if(name MATCHES "^(area|areared|transparent)$")
        set(size 50 50)
    elseif(name STREQUAL "move")
        set(size 256 256)
    elseif(name MATCHES "^resize-")
        set(size 197 197)
    else()
        set(size 257 257)
    endif()
    set(out ${gen}/VisualSignature/${name}.png)
    penvora_render(${out} ${name}.png ${res}/raster/VisualSignature/${name}.svg ${size})
    list(APPEND signature_files ${out})
endforeach()
# Stored as they are: PNG data does not shrink, and the images are read often while drawing.
qt_add_resources(Penvora penvora_visualsignature PREFIX /Resources/VisualSignature
    OPTIONS --no-compress FILES ${signature_files})
