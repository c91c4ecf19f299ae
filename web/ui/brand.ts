// The product's name as the interface shows it.
export const PRODUCT_NAME = "讯岚";
