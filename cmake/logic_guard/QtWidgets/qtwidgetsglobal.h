// Found before Qt's own header of this name by the app's logic (cmake/include_roots.cmake).
#error "The app's logic (utils/, services/, controllers/) must not use Qt Widgets: reach the screens through a callback they set"
