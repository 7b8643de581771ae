#include "apoio_export.hpp"
