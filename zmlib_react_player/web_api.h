// WebApi: declared by the relay library and used by nothing; it has no fields and no operations.
#pragma once

class WebApi {};
