// placeholder, replaced by the station's take model
