// libkelvora.so is assembled from the component libraries; the public API
// entry points live with their services and are exported by kelvora.map.
