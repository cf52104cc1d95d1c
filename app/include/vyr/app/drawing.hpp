// Drawing helpers shared by the painted views, the menus and the inspector.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QPainter;

namespace vyr::app {

// The colour of the first load level (level_colors.hpp) that `percent`
// reaches, else `default_hex` unchanged (also for NaN).
QString level_color(double percent, const QString& default_hex);

// A new bold "Roboto" font of `size_pt` points, antialiased; fully hinted,
// except where the application paints at a device pixel ratio above 1, where
// it is not hinted at all.
QFont make_clean_font(int size_pt);

// Strokes the 16 x 16 line icon of a metric key centred at (cx, cy) in `color`.
// Leaves the painter with the icon pen and no brush (after "disk": no pen and
// a solid brush of `color`). An unknown key draws nothing.
void draw_metric_vector_icon(QPainter& p, const QString& metric_key, double cx, double cy, const QColor& color);

}  // namespace vyr::app
